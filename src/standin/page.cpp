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
  const int64_t wall_ms = now_seconds() * 1000;
  out += "},\"cards\":" + cards_json(page.cards, now_ms, wall_ms) + "});\n";
  return out;
}

bool write_cards(ProfilePage* page, int64_t now_ms) {
  ++page->version;
  const std::string script = cards_script(*page, now_ms);
  return replace_file(page->cards_path.c_str(), script.data(), script.size());
}

}  // namespace

std::string default_page_path(int index) {
  char folder[PATH_CAPACITY];
  if (!temporary_folder(folder, sizeof folder)) return {};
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
  if (!replace_file(path.c_str(), PROFILE_PAGE_HTML, PROFILE_PAGE_HTML_BYTES) || !write_cards(page, now_ms)) {
    fprintf(stderr,
            "brellvik-discord-stand-in: cannot write the page of profile cards at %s;\n"
            "choose another place with --page FILE\n",
            path.c_str());
    return false;
  }
  page->written = true;
  page->write_at_ms = now_ms + PAGE_WRITE_EVERY_MS;
  return true;
}

int64_t page_deadline_ms(const ProfilePage& page) {
  const int64_t write = page.cards.changed || !page.written ? page.write_at_ms : INT64_MAX;
  return write < page.forget_at_ms ? write : page.forget_at_ms;
}

void page_time_passed(ProfilePage* page, int64_t now_ms) {
  if (page->cards.changed || now_ms >= page->forget_at_ms) {
    page->forget_at_ms = forget_ended_cards(&page->cards, now_ms);
  }
  if (page->cards.changed) {
    page->cards.changed = false;
    page->written = false;
  }
  if (page->written || now_ms < page->write_at_ms) return;
  page->written = write_cards(page, now_ms);
  page->write_at_ms = now_ms + (page->written ? PAGE_WRITE_EVERY_MS : PAGE_RETRY_MS);
}
