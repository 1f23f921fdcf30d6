// Addresses on the page of profile cards: a file as a file:// address, a
// file as seen from the page's folder, and which image keys may name a
// file in the assets folder at all.
#pragma once

#include <string>

// An absolute path with '/' between its names (/tmp/x on POSIX, C:/x on
// Windows) as a file:// address, every byte outside a URL's plain
// characters percent-encoded.
std::string file_address(const std::string& absolute);

// The address of absolute (a file) as seen from a page in folder (both
// absolute, '/'-separated): relative when they share their root, so that it
// holds wherever the two are seen from (a Windows program's page read by a
// browser outside Wine too), else the file's whole file:// address.
std::string address_from(const std::string& folder, const std::string& absolute);

// Whether an image key can name a file in the assets folder: a plain name
// of letters, digits, '_', '-' and '.', not starting with '.', so that no
// client's key reaches outside that folder.
bool is_plain_asset_key(const std::string& key);

// The image an https:// key or an mp: address of Discord's media proxy
// shows; empty for any other key.
std::string image_address_of_key(const std::string& key);
