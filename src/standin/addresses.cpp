// Addresses on the page of profile cards.
#include "standin/addresses.h"

#include <vector>

namespace {

// Longest asset key accepted, in bytes; is_plain_asset_key refuses anything longer.
constexpr size_t MOST_KEY_BYTES = 256;

// The unreserved URL characters plus '/', which is kept so that the separators between names
// survive encoding.
bool plain_url_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

// Every other byte becomes '%' and two uppercase hex digits, high half first: a space (0x20) gives
// %20, and a UTF-8 lead byte 0xC3 gives %C3.
std::string encoded(const std::string& path) {
  static const char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (plain_url_byte(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

// Splits on '/' and drops empty names, so "/a//b/" gives {"a", "b"}; the loop runs until start
// passes the end so that the last name is taken too.
std::vector<std::string> names_of(const std::string& path) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) names.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

std::string file_address(const std::string& absolute) {
  // A drive letter's colon stays as it is: file:///C:/Users/...
  const bool drive = absolute.size() >= 2 && absolute[1] == ':';
  if (drive) return "file:///" + absolute.substr(0, 2) + encoded(absolute.substr(2));
  return "file://" + encoded(absolute);
}

std::string address_from(const std::string& folder, const std::string& absolute) {
  const std::vector<std::string> from = names_of(folder);
  const std::vector<std::string> to = names_of(absolute);
  // The roots match when both paths or neither start with '/', and for drive paths only when their
  // first names, the drives such as "C:", are equal.
  const bool same_root = (folder.rfind('/', 0) == 0) == (absolute.rfind('/', 0) == 0) &&
                         (folder[0] == '/' || (!from.empty() && !to.empty() && from[0] == to[0]));
  if (!same_root || to.empty()) return file_address(absolute);
  size_t shared = 0;
  while (shared < from.size() && shared + 1 < to.size() && from[shared] == to[shared]) ++shared;
  std::string out;
  for (size_t i = shared; i < from.size(); ++i) out += "../";
  for (size_t i = shared; i < to.size(); ++i) {
    if (i > shared) out += '/';
    out += encoded(to[i]);
  }
  return out;
}

bool is_plain_asset_key(const std::string& key) {
  if (key.empty() || key.size() > MOST_KEY_BYTES || key[0] == '.') return false;
  for (unsigned char c : key) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-' || c == '.';
    if (!plain) return false;
  }
  return true;
}

std::string image_address_of_key(const std::string& key) {
  // The length test requires something after the scheme.
  if (starts_with(key, "https://") && key.size() > 8) return key;
  if (starts_with(key, "mp:") && key.size() > 3) return "https://media.discordapp.net/" + key.substr(3);
  return {};
}
