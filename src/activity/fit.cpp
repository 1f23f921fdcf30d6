// Fitting works on whole characters, so the text Discord shows never ends in
// half a character.
#include "activity/fit.h"

#include "base/utf8.h"

size_t fit_status_text(const char* text, char* output) {
  size_t in = 0, out = 0, kept_units = 0, all_units = 0;
  bool full = false;
  while (text[in] != '\0') {
    Utf8Step step = utf8_step(text + in);
    if (step.cut_short) break;
    all_units += step.units;
    if (!full && kept_units + step.units <= DISCORD_TEXT_MAX_UNITS) {
      for (size_t i = 0; i < step.bytes; ++i) output[out++] = text[in + i];
      kept_units += step.units;
    } else {
      full = true;
    }
    in += step.bytes;
  }
  if (kept_units == 1) output[out++] = ' ';
  output[out] = '\0';
  return all_units;
}
