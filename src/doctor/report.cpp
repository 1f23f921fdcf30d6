// Saying and keeping: each sentence is formatted once, into the kept report,
// and printed from there, so that what is saved is byte for byte what was
// shown.
#include "doctor/report.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/text.h"
#include "base/visible.h"

namespace {

// Room for several agents' reports, each with its activity shown in full.
constexpr size_t KEPT_CAPACITY = 256 * 1024;
constexpr char CUT_MARK[] = "\n[the rest of this report did not fit]\n";

struct Kept {
  char* text;  // KEPT_CAPACITY bytes from the heap (a Windows build would carry a static store in its file)
  size_t length;
  bool cut;  // nothing more is kept; the mark ends the text
};

Kept kept;

// Without memory for the store nothing is kept, and everything is still shown.
bool have_store() {
  if (kept.text == nullptr && !kept.cut) {
    kept.text = static_cast<char*>(malloc(KEPT_CAPACITY));
    if (kept.text != nullptr) kept.text[0] = '\0';
    kept.cut = kept.text == nullptr;
  }
  return kept.text != nullptr;
}

// The store keeps room for the mark behind whatever it keeps.
void mark_cut() {
  if (kept.cut) return;
  kept.cut = true;
  memcpy(kept.text + kept.length, CUT_MARK, sizeof CUT_MARK);
  kept.length += sizeof CUT_MARK - 1;
}

size_t room() { return KEPT_CAPACITY - sizeof CUT_MARK - kept.length; }

void keep_bytes(const char* text, size_t length) {
  if (!have_store() || kept.cut) return;
  if (length >= room()) {
    mark_cut();
    return;
  }
  memcpy(kept.text + kept.length, text, length);
  kept.length += length;
  kept.text[kept.length] = '\0';
}

void show_formatted(const char* format, va_list values) {
  va_list again;
  va_copy(again, values);
  const int length =
      have_store() && !kept.cut ? vsnprintf(kept.text + kept.length, room(), format, values) : -1;
  if (length >= 0 && static_cast<size_t>(length) < room()) {
    fwrite(kept.text + kept.length, 1, static_cast<size_t>(length), stdout);
    kept.length += static_cast<size_t>(length);
  } else {
    // Shown all the same; only the kept copy ends here.
    if (kept.text != nullptr) mark_cut();
    vprintf(format, again);
  }
  va_end(again);
  fflush(stdout);
}

}  // namespace

void say(const Report& report, Say name, ...) {
  va_list values;
  va_start(values, name);
  show_formatted(sentence(*report.language, name), values);
  va_end(values);
}

void show(const char* format, ...) {
  va_list values;
  va_start(values, format);
  show_formatted(format, values);
  va_end(values);
}

void keep_shown(const char* text) { keep_bytes(text, strlen(text)); }

void keep_unshown(const Report& report, Say name, ...) {
  if (!have_store() || kept.cut) return;
  va_list values;
  va_start(values, name);
  const int length = vsnprintf(kept.text + kept.length, room(), sentence(*report.language, name), values);
  va_end(values);
  if (length >= 0 && static_cast<size_t>(length) < room()) {
    kept.length += static_cast<size_t>(length);
  } else {
    mark_cut();
  }
}

void show_kept_from(size_t at) {
  if (at < kept.length) fwrite(kept.text + at, 1, kept.length - at, stdout);
  fflush(stdout);
}

void forget_kept_from(size_t at) {
  if (at >= kept.length || kept.cut) return;
  kept.length = at;
  kept.text[at] = '\0';
}

const char* kept_report(size_t* length) {
  *length = kept.length;
  return kept.text != nullptr ? kept.text : "";
}

const char* visible(char* buffer, const char* text) {
  BoundedText out = text_out(buffer, SHOWN_CAPACITY);
  put_visible(out, text, strlen(text), 0);
  return buffer;
}

const char* quoted(char* buffer, const char* text) {
  BoundedText out = text_out(buffer, SHOWN_CAPACITY);
  put_byte(out, '"');
  put_visible(out, text, strlen(text), 0);
  put_byte(out, '"');
  return buffer;
}
