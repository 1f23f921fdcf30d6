// The page's HTML, its style and script inlined, as built from the web
// files in src/standin/page/.
#pragma once

#include <cstddef>

extern const char* const PROFILE_PAGE_HTML;
extern const size_t PROFILE_PAGE_HTML_BYTES;
