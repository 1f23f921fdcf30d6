// The page of profile cards, and the script of cards beside it.
#include "standin/page.h"

#include <cstdio>
#include <map>

#include "platform/platform.h"
#include "platform/serve.h"
#include "standin/addresses.h"
#include "standin/page_text.h"

namespace {

constexpr size_t PATH_CAPACITY = 4096;
const char* const IMAGE_EXTENSIONS[] = {".png", ".jpg", ".jpeg", ".gif", ".webp"};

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

// The wait before a failed write is tried again, different each time, so
// that the retries never keep step with a reader that opens the file at a
// fixed period.
int64_t retry_wait_ms(ProfilePage* page) {
  // xorshift32: enough to spread waits, seeded by the process.
  uint32_t x = page->jitter != 0 ? page->jitter : own_process_id() * 2654435761u + 1;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  page->jitter = x;
  return PAGE_SHORTEST_RETRY_MS +
         static_cast<int64_t>(x % (PAGE_LONGEST_RETRY_MS - PAGE_SHORTEST_RETRY_MS + 1));
}

// The script of cards: one call of the page's, with everything it draws,
// when it was written, and whether the stand-in still runs.
std::string cards_script(const ProfilePage& page, int64_t now_ms, bool stopped) {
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
  const int64_t wall_ms = now_seconds() * 1000;
  out += "},\"alive_at\":" + std::to_string(wall_ms) + ",\"beat_ms\":" + std::to_string(PAGE_HEARTBEAT_MS) +
         ",\"stopped\":" + (stopped ? "true" : "false") +
         ",\"cards\":" + cards_json(page.cards, now_ms, wall_ms) + "});\n";
  return out;
}

bool write_cards(ProfilePage* page, int64_t now_ms) {
  const std::string script = cards_script(*page, now_ms, false);
  return replace_file(page->cards_path.c_str(), script.data(), script.size());
}

// Writes a file, trying again for a moment while a reader holds it.
bool write_file_soon(ProfilePage* page, const std::string& path, const char* data, size_t size) {
  constexpr int TRIES = 20;
  for (int tries = 1;; ++tries) {
    if (replace_file(path.c_str(), data, size)) return true;
    if (tries == TRIES) return false;
    sleep_ms(static_cast<uint32_t>(retry_wait_ms(page)));
  }
}

}  // namespace

std::string default_page_path(int index) {
  char folder[PATH_CAPACITY];
  if (!page_folder(folder, sizeof folder)) return {};
  return std::string(folder) + "/brellvik-discord-stand-in-" + std::to_string(index) + ".html";
}

bool open_page(ProfilePage* page, const std::string& path, const std::string& assets, int64_t now_ms) {
  page->path = path;
  page->cards_path = path + ".js";
  const std::string whole = absolute(path);
  const size_t slash = whole.rfind('/');
  if (whole.empty() || slash == std::string::npos) {
    fprintf(stderr, "brellvik-discord-stand-in: cannot find where %s is\n", path.c_str());
    return false;
  }
  page->folder = whole.substr(0, slash == 0 ? 1 : slash);
  page->run = std::to_string(now_seconds()) + "-" + std::to_string(own_process_id());
  page->address = file_address(whole);
  if (!assets.empty()) {
    page->assets = absolute(assets);
    if (page->assets.empty()) {
      fprintf(stderr, "brellvik-discord-stand-in: cannot find where %s is\n", assets.c_str());
      return false;
    }
  }
  // An open page of an earlier run may be reading either file right now.
  page->version = 1;
  const std::string script = cards_script(*page, now_ms, false);
  if (!write_file_soon(page, path, PROFILE_PAGE_HTML, PROFILE_PAGE_HTML_BYTES) ||
      !write_file_soon(page, page->cards_path, script.data(), script.size())) {
    fprintf(stderr,
            "brellvik-discord-stand-in: cannot write the page of profile cards at %s;\n"
            "choose another place with --page FILE\n",
            path.c_str());
    return false;
  }
  page->written = true;
  page->write_at_ms = now_ms + PAGE_WRITE_EVERY_MS;
  page->beat_at_ms = now_ms + PAGE_HEARTBEAT_MS;
  return true;
}

int64_t page_deadline_ms(const ProfilePage& page) {
  const int64_t write = page.cards.changed || !page.written ? page.write_at_ms : page.beat_at_ms;
  return write < page.forget_at_ms ? write : page.forget_at_ms;
}

void page_time_passed(ProfilePage* page, int64_t now_ms) {
  if (page->cards.changed || now_ms >= page->forget_at_ms) {
    page->forget_at_ms = forget_ended_cards(&page->cards, now_ms);
  }
  if (page->cards.changed) {
    page->cards.changed = false;
    page->written = false;
    ++page->version;
  }
  // The heartbeat: the same cards, written again to say that it runs.
  if (now_ms >= page->beat_at_ms) page->written = false;
  if (page->written || now_ms < page->write_at_ms) return;
  page->written = write_cards(page, now_ms);
  page->write_at_ms = now_ms + (page->written ? PAGE_WRITE_EVERY_MS : retry_wait_ms(page));
  if (page->written) page->beat_at_ms = now_ms + PAGE_HEARTBEAT_MS;
}

void close_page(ProfilePage* page) {
  if (page->cards.changed) ++page->version;
  const std::string script = cards_script(*page, monotonic_ms(), true);
  write_file_soon(page, page->cards_path, script.data(), script.size());
}
