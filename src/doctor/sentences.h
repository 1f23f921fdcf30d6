// Every sentence the doctor says, by name, and the languages it says them
// in: one table of sentences per language, so that a community adds a
// language by adding a table (and its entry in LANGUAGES). A sentence is a
// printf format; each language's takes the same conversions in the same
// order as the English one. What Discord said, and the player's texts, are
// never in a table: they are quoted as they came.
#pragma once

#include <cstddef>

enum class Say {
  USAGE,
  AGENT_REPORT,
  STEP_AGENT,
  AGENT_RUNS,
  AGENT_RUNS_FOR_WINE,
  AGENT_UNREADABLE,
  AGENT_COMMAND_LINE_CUT,
  AGENT_SEEN_FROM_ITS_SIDE,
  AGENT_RUNS_IN_ITS_VIEW,
  AGENT_GAME_NOT_SEEN,
  AGENT_VIEW_REFUSED,
  AGENT_UNDER_WINE,
  LINUX_AGENT_PLACE_UNKNOWN,
  LINUX_AGENT_MISSING,
  LINUX_AGENT_THERE,
  GAME_UNDER_WINE,
  AGENT_NONE,
  AGENT_NONE_GAME,
  AGENT_NONE_PROGRAM_MISSING,
  AGENT_NONE_PROGRAM_THERE,
  AGENT_NONE_NOT_STARTED,
  AGENTS_LEFT_OUT,
  STEP_GAME,
  GAME_WAITABLE,
  GAME_NOT_WAITABLE,
  STEP_DISCORD,
  PROTON_CONTAINER,
  SANDBOX_FLATPAK,
  AN_APP,  // a Flatpak app that does not say which it is, as SANDBOX_FLATPAK names it
  SANDBOX_LETS_IN,
  SANDBOX_LETS_IN_NONE,
  SANDBOX_SNAP,
  PLACE_NATIVE,  // what a sandbox lets in, as SANDBOX_LETS_IN and SANDBOX_TO_LET_IN name it
  PLACE_FLATPAK,
  PLACE_VESKTOP,
  FOLDER_EMPTY,
  FOUND_NOTHING,
  FOUND_DANGLING_LINK,
  FOUND_REFUSED,
  FOUND_REFUSED_BOUND_INTO_CONTAINER,
  FOUND_BUSY,
  FOUND_ACCESS_DENIED_PIPE,
  FOUND_ACCESS_DENIED_SOCKET,
  FOUND_OTHER_USER,
  FOUND_OTHER_SESSION,
  FOUND_DISCORD,
  FOUND_FAILED,
  FOLDERS_LEFT_OUT,
  NO_DISCORD,
  NO_DISCORD_IN_CONTAINER,
  SANDBOX_TO_LET_IN,
  SANDBOX_TO_LET_IN_SOCKET,
  SANDBOX_NO_APP_ID,
  WINE_ASKS_LINUX_DOCTOR,
  LINUX_DOCTOR_MISSING,
  LINUX_DOCTOR_FAILED,
  STEP_HANDSHAKE,
  HANDSHAKE_BROKE,
  READY_SIGNED_IN,
  READY_SIGNED_IN_SHOWN_AS,
  READY_NO_NAME,
  CLOSED_BY_DISCORD,
  CLIENT_ID_UNKNOWN,
  HUNG_UP,
  NO_READY,
  STEP_STATUS_FILE,
  STATUS_FILE_FROM_WORKING_FOLDER,
  STATUS_FILE_UNREADABLE,
  LINE_SPILLS,
  LABEL_DETAILS,
  LABEL_STATE,
  LABEL_START,
  TEXT_EMPTY,
  TEXT_ONLY_A_CUT_CHARACTER,
  TEXT_LENGTH_ONE,  // the plural forms of "%zu characters", as the language's plural rule picks them
  TEXT_LENGTH_FEW,
  TEXT_LENGTH_MANY,
  TEXT_NOT_UTF8,
  TEXT_CUT,
  TEXT_SPACE_ADDED,
  TEXT_CUT_CHARACTER_DROPPED,
  TEXT_AS_IS,
  START_NONE,
  START_NOT_A_NUMBER,
  START_IN_THE_FUTURE,
  START_ELAPSED,
  STEP_ACTIVITY,
  ACTIVITY_SENT,
  ACTIVITY_CONNECTION_CLOSED,
  ACTIVITY_TAKEN,
  BUTTONS_HIDDEN_FROM_YOU,
  PROFILE_SHOWS_NOTHING,
  ACTIVITY_REFUSED,
  ACTIVITY_REFUSED_ADVICE,
  ACTIVITY_NO_ANSWER,
  STEP_HOLD,
  HOLD_CONNECTION_CLOSED,
  HOLD_DONE,
  REPORT_SAVED,
  REPORT_NOT_SAVED,
  PRESS_ENTER_TO_CLOSE,
  PRESS_ENTER_OR_COPY,
  REPORT_COPIED,
  REPORT_NOT_COPIED,
  COUNT  // not a sentence: how many there are
};

constexpr size_t SENTENCE_COUNT = static_cast<size_t>(Say::COUNT);

struct Sentence {
  Say name;
  const char* text;
};

enum class PluralForm { ONE, FEW, MANY };

struct Language {
  const char* code;  // as the system names it: "en", "pl"
  const Sentence* sentences;
  size_t count;
  PluralForm (*plural)(unsigned long long n);
};

extern const Language ENGLISH;
extern const Language POLISH;

// Every language the doctor speaks; English, the first, is the default.
inline const Language* const LANGUAGES[] = {&ENGLISH, &POLISH};

// The language of this code ("pl", or "pl_PL.UTF-8" as a locale names it),
// or null when the doctor does not speak it.
const Language* language_of(const char* code);

// The sentence in language, or in English should the table lack it.
const char* sentence(const Language& language, Say name);
