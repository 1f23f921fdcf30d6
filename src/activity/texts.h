// The fixed texts that Discord shows beside the game's status. They are
// written into the message as they stand, never escaped, so none of them may
// hold a double quote, backslash or control byte.
#pragma once

#include "urls.h"

constexpr char DETAILS_FALLBACK[] = "In menu";
constexpr char STATE_FALLBACK[] = "Brellvik";
constexpr char LARGE_IMAGE_KEY[] = "logo";
constexpr char LARGE_IMAGE_TEXT[] = "Brellvik";
// Polish labels in raw UTF-8: "Zarejestruj się" and "Dołącz do Discorda".
constexpr char REGISTER_LABEL[] = "Zarejestruj si\xC4\x99";
constexpr char INVITE_LABEL[] =
    "Do\xC5\x82\xC4\x85"
    "cz do Discorda";
