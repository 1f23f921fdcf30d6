// The page of profile cards, the script of cards and the heartbeat beside
// it, and the thread that writes them.
#include "standin/page.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "platform/platform.h"
#include "standin/addresses.h"
#include "standin/page_text.h"

// What the writer thread is given to write, and what it has written. The
// serving loop only ever takes the lock to hand something over.
struct PageWriter {
  PageFolder* folder;
  std::string shown_path;  // the page, as said when it cannot be written
  std::string page_name, cards_name, beat_name;
  std::string run;
  std::string address_line;  // said once the page is there
  View view;

  std::mutex lock;
  std::condition_variable changed;
  bool page_pending = true;
  std::string cards;  // the newest cards script handed over
  unsigned cards_version = 0;
  bool cards_pending = false;
  bool stopping = false;
  bool done = false;

  // The writer's own.
  unsigned version_on_disk = 0;  // the cards the heartbeat can name
  uint64_t beats = 0;
  bool said_failure = false;
  bool said_address = false;
  uint32_t jitter = 0;
  // When the serving loop last turned: a loop that stopped turning gets no
  // heartbeat, so that the page says so.
  std::atomic<int64_t> loop_turned_ms{0};
};

namespace {

constexpr size_t PATH_CAPACITY = 4096;
const char* const IMAGE_EXTENSIONS[] = {".png", ".jpg", ".jpeg", ".gif", ".webp"};
// A loop that has not turned for this long is taken as stuck: it wakes at
// least once a second.
constexpr int64_t LOOP_STUCK_MS = 2 * PAGE_HEARTBEAT_MS;

std::string absolute(const std::string& path) {
  char out[PATH_CAPACITY];
  return absolute_path(path.c_str(), out, sizeof out) ? std::string(out) : std::string();
}

std::string lowercase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// What the page shows for an image key: its address, or empty for none.
std::string image_of(const ProfilePage& page, const std::string& key) {
  std::string address = image_address_of_key(key);
  if (!address.empty()) return address;
  if (page.assets.empty() || !is_plain_asset_key(key)) return {};
  // Discord keeps asset names in lower case; a file named as the key was
  // sent is the next best. (On Windows both find the same file.)
  for (const std::string& name : {lowercase(key), key}) {
    for (const char* extension : IMAGE_EXTENSIONS) {
      const std::string path = page.assets + "/" + name + extension;
      if (is_file(path.c_str())) return address_from(page.folder, path);
    }
  }
  return {};
}

// The script of cards: one call of the page's, with everything it draws.
std::string cards_script(const ProfilePage& page, int64_t now_ms) {
  std::map<std::string, std::string> images;
  for (const auto& [connection, card] : page.cards.cards) {
    for (const std::string* key : {&card.large_image, &card.small_image}) {
      if (!key->empty() && images.count(*key) == 0) images[*key] = image_of(page, *key);
    }
  }
  std::string out = "brellvikStandIn({\"run\":\"" + page.run + "\"" +
                    ",\"version\":" + std::to_string(page.version) +
                    ",\"assets\":" + (page.assets.empty() ? std::string("null") : json_quoted(page.assets)) +
                    ",\"images\":{";
  bool first = true;
  for (const auto& [key, address] : images) {
    if (!first) out += ',';
    first = false;
    out += json_quoted(key) + ":" + (address.empty() ? std::string("null") : json_quoted(address));
  }
  out += "},\"cards\":" + cards_json(page.cards, now_ms, now_seconds() * 1000) + "});\n";
  return out;
}

// The heartbeat: a count that changes while the stand-in runs, the cards'
// version on disk, and whether the stand-in stopped.
std::string beat_script(const PageWriter& writer, bool stopped) {
  return "brellvikBeat({\"run\":\"" + writer.run + "\",\"beat\":" + std::to_string(writer.beats) +
         ",\"beat_ms\":" + std::to_string(PAGE_HEARTBEAT_MS) +
         ",\"version\":" + std::to_string(writer.version_on_disk) +
         ",\"stopped\":" + (stopped ? "true" : "false") + "});\n";
}

// The wait before a held write is tried again, different each time, so
// that the retries never keep step with a reader that opens the file at a
// fixed period.
int64_t retry_wait_ms(PageWriter* writer) {
  // xorshift32: enough to spread waits, seeded by the process.
  uint32_t x = writer->jitter != 0 ? writer->jitter : own_process_id() * 2654435761u + 1;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  writer->jitter = x;
  return PAGE_SHORTEST_RETRY_MS +
         static_cast<int64_t>(x % (PAGE_LONGEST_RETRY_MS - PAGE_SHORTEST_RETRY_MS + 1));
}

void say_cannot_write(const std::string& path) {
  fprintf(stderr,
          "brellvik-discord-stand-in: cannot write the page of profile cards at %s;\n"
          "choose another place with --page FILE\n",
          path.c_str());
}

// A write that cannot be done is said once; later ones are tried all the
// same, since what made it fail may pass.
ReplaceResult write_one(PageWriter* writer, const std::string& name, const char* data, size_t size) {
  const ReplaceResult result = replace_page_file(writer->folder, name.c_str(), data, size);
  if (result == ReplaceResult::FAILED && !writer->said_failure) {
    writer->said_failure = true;
    say_cannot_write(writer->shown_path);
  }
  return result;
}

// The writer thread: the page once, the cards whenever they are handed
// over, the heartbeat every beat and after the cards, and the last word.
void write_page_files(PageWriter* writer) {
  std::unique_lock<std::mutex> held(writer->lock);
  int64_t beat_at_ms = 0;
  int64_t retry_at_ms = INT64_MAX;  // while a held write waits to be tried again
  int64_t stop_by_ms = INT64_MAX;
  for (;;) {
    const int64_t now_ms = monotonic_ms();
    if (writer->stopping && stop_by_ms == INT64_MAX) stop_by_ms = now_ms + PAGE_LAST_WORD_MS;
    // A held write waits for its retry, whatever else is due meanwhile.
    const bool retrying = retry_at_ms != INT64_MAX && now_ms < retry_at_ms;
    const bool due = !retrying && (writer->page_pending || writer->cards_pending || writer->stopping ||
                                   now_ms >= beat_at_ms);
    if (!due) {
      const int64_t wake_ms = retrying ? retry_at_ms : beat_at_ms;
      writer->changed.wait_for(held, std::chrono::milliseconds(wake_ms - now_ms));
      continue;
    }
    const bool page = writer->page_pending;
    const bool cards = writer->cards_pending;
    const std::string script = cards ? writer->cards : std::string();
    const unsigned version = writer->cards_version;
    const bool stopping = writer->stopping;
    held.unlock();

    bool blocked = false, failed = false;
    auto account = [&](ReplaceResult result) {
      blocked |= result == ReplaceResult::HELD;
      failed |= result == ReplaceResult::FAILED;
      return result == ReplaceResult::REPLACED;
    };
    bool page_written = !page, cards_written = !cards;
    if (page)
      page_written =
          account(write_one(writer, writer->page_name, PROFILE_PAGE_HTML, PROFILE_PAGE_HTML_BYTES));
    if (cards && page_written) {
      cards_written = account(write_one(writer, writer->cards_name, script.data(), script.size()));
      if (cards_written) writer->version_on_disk = version;
    }
    // A heartbeat goes out only while the loop turns, and names only cards
    // that are on disk.
    const bool alive = now_ms - writer->loop_turned_ms.load() <= LOOP_STUCK_MS;
    bool beat_written = false;
    if (page_written && (alive || stopping)) {
      ++writer->beats;
      const std::string beat = beat_script(*writer, stopping);
      beat_written = account(write_one(writer, writer->beat_name, beat.data(), beat.size()));
    }

    if (page && page_written && !writer->said_address) {
      writer->said_address = true;
      if (writer->view.output != nullptr) {
        view_line(writer->view, writer->address_line);
      } else {
        printf("%s\n", writer->address_line.c_str());
        fflush(stdout);
      }
    }

    held.lock();
    if (page_written) writer->page_pending = false;
    if (cards_written && writer->cards_version == version) writer->cards_pending = false;
    // What failed for good waits for the next change or beat, not a retry.
    if (failed && !blocked) {
      writer->page_pending = writer->page_pending && !page;
      if (cards && !cards_written && writer->cards_version == version) writer->cards_pending = false;
    }
    retry_at_ms = blocked ? monotonic_ms() + retry_wait_ms(writer) : INT64_MAX;
    // A held heartbeat is tried again with the rest; any other waits a beat.
    if (!blocked || beat_written) beat_at_ms = monotonic_ms() + PAGE_HEARTBEAT_MS;
    if (stopping && (!blocked || monotonic_ms() >= stop_by_ms)) {
      writer->done = true;
      writer->changed.notify_all();
      return;
    }
  }
}

}  // namespace

bool open_page(ProfilePage* page, const std::string& path, int index, const std::string& assets,
               const View& view, int64_t now_ms) {
  PageFolder* folder = nullptr;
  std::string name;
  if (path.empty()) {
    PagePlace place;
    folder = open_default_page_folder(&place);
    if (folder == nullptr) {
      fprintf(stderr,
              "brellvik-discord-stand-in: found no folder of yours for the page of profile cards;\n"
              "choose a place with --page FILE\n");
      return false;
    }
    if (place.passed_by[0] != '\0') {
      fprintf(stderr,
              "brellvik-discord-stand-in: %s is not a folder of yours alone (someone else made it, or a "
              "link), so the page goes into %s\n",
              place.passed_by, place.path);
    }
    name = "brellvik-discord-stand-in-" + std::to_string(index) + ".html";
    page->folder = absolute(place.path);
  } else {
    const std::string whole = absolute(path);
    const size_t slash = whole.rfind('/');
    if (whole.empty() || slash == std::string::npos) {
      fprintf(stderr, "brellvik-discord-stand-in: cannot find where %s is\n", path.c_str());
      return false;
    }
    page->folder = whole.substr(0, slash == 0 ? 1 : slash);
    name = whole.substr(slash + 1);
    folder = open_page_folder(page->folder.c_str());
    if (folder == nullptr) {
      say_cannot_write(path);
      return false;
    }
  }
  page->path = page->folder + (page->folder == "/" ? "" : "/") + name;
  page->run = std::to_string(now_seconds()) + "-" + std::to_string(own_process_id());
  page->address = file_address(page->path);
  if (!assets.empty()) {
    page->assets = absolute(assets);
    if (page->assets.empty()) {
      fprintf(stderr, "brellvik-discord-stand-in: cannot find where %s is\n", assets.c_str());
      return false;
    }
  }
  page->version = 1;
  auto* writer = new PageWriter{};
  writer->folder = folder;
  writer->shown_path = path.empty() ? page->path : path;
  writer->page_name = name;
  writer->cards_name = name + ".js";
  writer->beat_name = name + ".beat.js";
  writer->run = page->run;
  writer->address_line = "Profile cards, live in your browser: " + page->address;
  writer->view = view;
  writer->cards = cards_script(*page, now_ms);
  writer->cards_version = page->version;
  writer->cards_pending = true;
  writer->loop_turned_ms = now_ms;
  page->writer = writer;
  page->handed = true;
  page->write_at_ms = now_ms + PAGE_WRITE_EVERY_MS;
  std::thread(write_page_files, writer).detach();
  return true;
}

int64_t page_deadline_ms(const ProfilePage& page) {
  const int64_t write = page.cards.changed || !page.handed ? page.write_at_ms : INT64_MAX;
  return write < page.forget_at_ms ? write : page.forget_at_ms;
}

namespace {

void hand_over(ProfilePage* page, int64_t now_ms, bool stopping) {
  std::string script = cards_script(*page, now_ms);
  std::lock_guard<std::mutex> held(page->writer->lock);
  page->writer->cards.swap(script);
  page->writer->cards_version = page->version;
  page->writer->cards_pending = true;
  page->writer->stopping = stopping;
  page->writer->changed.notify_all();
}

}  // namespace

void page_time_passed(ProfilePage* page, int64_t now_ms) {
  page->writer->loop_turned_ms = now_ms;
  if (page->cards.changed || now_ms >= page->forget_at_ms) {
    page->forget_at_ms = forget_ended_cards(&page->cards, now_ms);
  }
  if (page->cards.changed) {
    page->cards.changed = false;
    page->handed = false;
    ++page->version;
  }
  if (page->handed || now_ms < page->write_at_ms) return;
  hand_over(page, now_ms, false);
  page->handed = true;
  page->write_at_ms = now_ms + PAGE_WRITE_EVERY_MS;
}

void close_page(ProfilePage* page) {
  PageWriter* writer = page->writer;
  if (page->cards.changed || !page->handed) {
    if (page->cards.changed) ++page->version;
    hand_over(page, monotonic_ms(), true);
  } else {
    std::lock_guard<std::mutex> held(writer->lock);
    writer->stopping = true;
    writer->changed.notify_all();
  }
  std::unique_lock<std::mutex> held(writer->lock);
  writer->changed.wait_for(held, std::chrono::milliseconds(PAGE_LAST_WORD_MS + PAGE_LONGEST_RETRY_MS),
                           [&] { return writer->done; });
}
