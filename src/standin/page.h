// The page of profile cards: a self-contained HTML page that draws every
// client's card as Discord would, and beside it (the page's name with ".js"
// and ".beat.js" after it) a script of the cards, written only when a card
// changes, and a heartbeat of a few bytes, written every beat while the
// stand-in runs and once more when it stops. The open page loads the
// heartbeat about every half second and the cards only when the heartbeat
// names a version it has not drawn, so it follows every change by itself,
// offline, with no server and no port; it tells a stand-in that runs from
// one that stopped or was killed by whether the heartbeat still changes.
// A thread of the page's own writes the files, each replaced whole in one
// step, so that the loop that serves clients never waits on a disk; a
// write that a reader holds up (Windows) is tried again after a wait that
// never keeps step with the reader's, and one that fails otherwise is said
// once.
#pragma once

#include <cstdint>
#include <string>

#include "platform/serve.h"
#include "standin/cards.h"
#include "standin/view.h"

// The fewest milliseconds between two writes of the cards; the waits before
// a write that a reader held is tried again, each drawn between the two;
// how often the heartbeat is written; and the longest a stop waits for its
// last word to reach the page.
constexpr int64_t PAGE_WRITE_EVERY_MS = 200;
constexpr int64_t PAGE_SHORTEST_RETRY_MS = 40;
constexpr int64_t PAGE_LONGEST_RETRY_MS = 320;
constexpr int64_t PAGE_HEARTBEAT_MS = 1500;
constexpr int64_t PAGE_LAST_WORD_MS = 1000;

struct PageWriter;

struct ProfilePage {
  std::string path;     // the page, absolute, '/'-separated
  std::string folder;   // its folder, likewise
  std::string assets;   // the assets folder, likewise; empty: none
  std::string address;  // the page's file:// address
  ProfileCards cards;
  std::string run;          // which run of the stand-in wrote them: a page open across a restart draws anew
  unsigned version = 0;     // of the cards, counted when they change
  bool handed = false;      // the cards as they are now are with the writer
  int64_t write_at_ms = 0;  // the next hand-over not before then
  int64_t forget_at_ms = INT64_MAX;
  PageWriter* writer = nullptr;
};

// Sets the page up at path, or where the page goes unless told (see
// open_default_page_folder) when path is empty, named by the endpoint's
// index; assets (may be empty) is where the application's art assets lie
// as image files. Its files are written from then on, by a thread of their
// own, which says the page's address once the page is there: in the view,
// or on standard output when there is none, since even a quiet stand-in
// says where it shows what it sees. Returns false, having said why on
// standard error, when there can be no page.
bool open_page(ProfilePage* page, const std::string& path, int index, const std::string& assets,
               const View& view, int64_t now_ms);

// The next moment the page has something to do (INT64_MAX: none), and doing it.
int64_t page_deadline_ms(const ProfilePage& page);
void page_time_passed(ProfilePage* page, int64_t now_ms);

// The stand-in stops: the heartbeat says so, for an open page to show it,
// and the last cards go out. Waits at most PAGE_LAST_WORD_MS.
void close_page(ProfilePage* page);
