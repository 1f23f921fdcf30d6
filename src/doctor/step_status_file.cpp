// Step 3: the status file's three lines exactly as the agent reads them, and
// what the agent makes of each: a fallback, a text fitted to Discord's
// limits, a line that spills, a start that is no number.
#include <cstring>

#include "activity/fit.h"
#include "activity/texts.h"
#include "base/utf8.h"
#include "doctor/steps.h"
#include "status/status.h"

namespace {

// What the agent will make of one status text.
void tell_text(const Report& report, Say label, const char* text, const char* fallback) {
  char shown[SHOWN_CAPACITY];
  show("   %s%s", sentence(*report.language, label), quoted(shown, text));
  char fitted[LINE_CAPACITY];
  size_t units = fit_status_text(text, fitted);
  if (text[0] == '\0') {
    say(report, Say::TEXT_EMPTY, fallback);
    return;
  }
  if (fitted[0] == '\0') {
    say(report, Say::TEXT_ONLY_A_CUT_CHARACTER, fallback);
    return;
  }
  switch (report.language->plural(units)) {
    case PluralForm::ONE: say(report, Say::TEXT_LENGTH_ONE, units); break;
    case PluralForm::FEW: say(report, Say::TEXT_LENGTH_FEW, units); break;
    case PluralForm::MANY: say(report, Say::TEXT_LENGTH_MANY, units); break;
  }
  for (size_t at = 0; text[at] != '\0';) {
    Utf8Step step = utf8_step(text + at);
    if (!step.well_formed && !step.cut_short) {
      say(report, Say::TEXT_NOT_UTF8, at + 1);
      break;
    }
    at += step.bytes;
  }
  if (units > DISCORD_TEXT_MAX_UNITS) {
    say(report, Say::TEXT_CUT, DISCORD_TEXT_MAX_UNITS, quoted(shown, fitted));
  } else if (units == 1) {
    say(report, Say::TEXT_SPACE_ADDED);
  } else if (strlen(fitted) < strlen(text)) {
    say(report, Say::TEXT_CUT_CHARACTER_DROPPED);
  } else {
    say(report, Say::TEXT_AS_IS);
  }
  show("\n");
}

}  // namespace

void tell_status_file(const Report& report, const AgentView* view, const char* path, int64_t now) {
  char shown[SHOWN_CAPACITY];
  say(report, Say::STEP_STATUS_FILE, visible(shown, path));
  // Read where the agent reads it: through its view, and a relative path
  // from its working folder, which the doctor's own may not be.
  char folder[NATIVE_PLACE_CAPACITY];
  if (working_folder_of(view, path, folder, sizeof folder))
    say(report, Say::STATUS_FILE_FROM_WORKING_FOLDER, visible(shown, folder));
  char seen[NATIVE_PLACE_CAPACITY];
  char slots[STATUS_SLOT_COUNT][LINE_CAPACITY];
  uint32_t spilled_line = 0;
  if (!path_seen_by(view, path, seen, sizeof seen) || !read_status_slots(seen, slots, &spilled_line)) {
    say(report, Say::STATUS_FILE_UNREADABLE, DETAILS_FALLBACK, STATE_FALLBACK);
    return;
  }
  if (spilled_line != 0) say(report, Say::LINE_SPILLS, spilled_line);
  tell_text(report, Say::LABEL_DETAILS, slots[0], DETAILS_FALLBACK);
  tell_text(report, Say::LABEL_STATE, slots[1], STATE_FALLBACK);
  show("   %s%s", sentence(*report.language, Say::LABEL_START), quoted(shown, slots[2]));
  int64_t start = parse_start_seconds(slots[2]);
  if (slots[2][0] == '\0') {
    say(report, Say::START_NONE);
  } else if (start == 0) {
    say(report, Say::START_NOT_A_NUMBER);
  } else if (start > now) {
    say(report, Say::START_IN_THE_FUTURE, static_cast<long long>(start - now));
  } else {
    long long ago = static_cast<long long>(now - start);
    say(report, Say::START_ELAPSED, ago / 3600, ago / 60 % 60, ago % 60);
  }
}
