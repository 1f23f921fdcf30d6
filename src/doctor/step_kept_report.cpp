// The last step: the report, kept whole as it was shown, goes where support
// can read it. Saved where a player finds it without help (and, on Windows,
// copied to the clipboard on a key), or, for a Linux doctor that the Windows
// doctor started under Wine, handed back to be kept with that one's. A
// doctor started by a double click keeps its window open until the player
// has read it.
#include "doctor/steps.h"

namespace {

constexpr char REPORT_FILE_NAME[] = "brellvik-presence-report.txt";

}  // namespace

void hand_back_report(Handle exit_code_file, int exit_code) {
  size_t length = 0;
  const char* text = kept_report(&length);
  write_exit_code(exit_code_file, exit_code, text, length);
}

void save_kept_report(const Report& report) {
  char where[NATIVE_PLACE_CAPACITY], shown[SHOWN_CAPACITY];
  if (!report_place(REPORT_FILE_NAME, where, sizeof where)) {
    say(report, Say::REPORT_NOT_SAVED, REPORT_FILE_NAME);
    return;
  }
  // The file says where it is too, as the screen does: but only once it is
  // there.
  size_t before = 0;
  kept_report(&before);
  keep_unshown(report, Say::REPORT_SAVED, visible(shown, where));
  size_t length = 0;
  const char* text = kept_report(&length);
  if (write_report(where, text, length)) {
    show_kept_from(before);
  } else {
    forget_kept_from(before);
    say(report, Say::REPORT_NOT_SAVED, visible(shown, where));
  }
}

void keep_window_open(const Report& report, bool with_report) {
  if (!console_of_its_own()) return;
  if (!with_report) {
    say(report, Say::PRESS_ENTER_TO_CLOSE);
    while (wait_for_close_or_copy() != KeyPressed::CLOSE) {
    }
    return;
  }
  // What is copied is the report as saved, without what the window says after it.
  size_t length = 0;
  const char* text = kept_report(&length);
  for (;;) {
    say(report, Say::PRESS_ENTER_OR_COPY);
    if (wait_for_close_or_copy() == KeyPressed::CLOSE) return;
    say(report, copy_to_clipboard(text, length) ? Say::REPORT_COPIED : Say::REPORT_NOT_COPIED);
  }
}
