// The page of profile cards: a self-contained HTML page that draws every
// client's card as Discord would, and a small script beside it (the page's
// name with ".js" after it) that holds the cards. The page loads that
// script again every half second or so, so an open page follows every
// change by itself, offline, with no server and no port. Each file is
// replaced whole in one step; the cards are written at most a few times a
// second, and a write that fails (a reader holding the file on Windows) is
// tried again after a wait that never keeps step with the reader's. A
// heartbeat keeps the script fresh while the stand-in runs, and its last
// write says that it stopped: the page tells a stand-in that runs from one
// that ended or was killed.
#pragma once

#include <cstdint>
#include <string>

#include "standin/cards.h"

// The fewest milliseconds between two writes of the cards; the waits before
// a write that failed is tried again, each drawn between the two; and how
// often the script is written though nothing changed, to say that the
// stand-in still runs. The page takes a script four beats old for a
// stand-in that no longer runs.
constexpr int64_t PAGE_WRITE_EVERY_MS = 200;
constexpr int64_t PAGE_SHORTEST_RETRY_MS = 40;
constexpr int64_t PAGE_LONGEST_RETRY_MS = 320;
constexpr int64_t PAGE_HEARTBEAT_MS = 1500;

struct ProfilePage {
  std::string path;        // the page
  std::string cards_path;  // the script of cards beside it
  std::string folder;      // the page's folder, absolute, '/'-separated
  std::string assets;      // the assets folder, absolute, '/'-separated; empty: none
  std::string address;     // the page's file:// address
  ProfileCards cards;
  std::string run;          // which run of the stand-in wrote them: a page open across a restart draws anew
  unsigned version = 0;     // of the cards, counted when they change; a heartbeat keeps it
  bool written = false;     // the cards as they are now are on disk, and fresh
  int64_t write_at_ms = 0;  // the next write not before then
  int64_t beat_at_ms = 0;   // the next heartbeat
  int64_t forget_at_ms = INT64_MAX;
  uint32_t jitter = 0;  // the state of the retries' waits
};

// The page's default place: a folder that the user's browsers open files
// from and that no one else writes in (see page_folder), named by the
// endpoint's index. Empty when there is none.
std::string default_page_path(int index);

// Writes the page and its first cards at path; assets (may be empty) is
// where the application's art assets lie as image files. Returns false,
// having said why on standard error, when it cannot.
bool open_page(ProfilePage* page, const std::string& path, const std::string& assets, int64_t now_ms);

// The next moment the page has something to do (INT64_MAX: none), and doing it.
int64_t page_deadline_ms(const ProfilePage& page);
void page_time_passed(ProfilePage* page, int64_t now_ms);

// The stand-in stops: the script says so, for an open page to show it,
// tried for a moment while a reader holds it.
void close_page(ProfilePage* page);
