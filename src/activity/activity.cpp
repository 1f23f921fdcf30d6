// Builds the SET_ACTIVITY text. Owns the nonce counter, which numbers every
// publication attempt of a run, across reconnections.
#include "activity/activity.h"

#include "activity/fit.h"
#include "activity/texts.h"
#include "base/escape.h"

namespace {

int32_t next_nonce = 1;

// Bytes of the message besides its five values and the two addresses.
constexpr size_t FIXED_MESSAGE_BYTES = 258;
constexpr size_t LONGEST_NONCE_BYTES = 11;  // -2147483648
constexpr size_t LONGEST_PID_BYTES = 10;    // 4294967295
constexpr size_t LONGEST_START_BYTES = 20;  // -9223372036854775808
static_assert(FIXED_MESSAGE_BYTES + LONGEST_NONCE_BYTES + LONGEST_PID_BYTES + 2 * (ESCAPED_CAPACITY - 2) +
                      LONGEST_START_BYTES + sizeof(REGISTER_URL) - 1 + sizeof(INVITE_URL) - 1 <
                  ACTIVITY_CAPACITY,
              "the longest message must fit its buffer; shorten the button addresses");

}  // namespace

void reset_nonce() { next_nonce = 1; }

void format_set_activity(const StatusSnapshot& snapshot, uint32_t watched_pid, char* output) {
  // Fitted first, so that Discord takes the texts; then escaped, which
  // keeps an empty text empty and a non-empty one non-empty.
  char fitted[LINE_CAPACITY];
  char details[ESCAPED_CAPACITY];
  char state[ESCAPED_CAPACITY];
  fit_status_text(snapshot.details, fitted);
  escape_json_string(fitted, details);
  fit_status_text(snapshot.state, fitted);
  escape_json_string(fitted, state);

  int32_t nonce = next_nonce;
  // Wraps instead of overflowing; at one message per tick that takes centuries.
  next_nonce = static_cast<int32_t>(static_cast<uint32_t>(next_nonce) + 1);

  BoundedText out = text_out(output, ACTIVITY_CAPACITY);
  put_text(out, "{\"cmd\":\"SET_ACTIVITY\",\"nonce\":\"");
  put_signed(out, nonce);
  put_text(out, "\",\"args\":{\"pid\":");
  put_unsigned(out, watched_pid);
  put_text(out, ",\"activity\":{\"details\":\"");
  put_text(out, details[0] != '\0' ? details : DETAILS_FALLBACK);
  put_text(out, "\",\"state\":\"");
  put_text(out, state[0] != '\0' ? state : STATE_FALLBACK);
  put_text(out, "\",\"timestamps\":{\"start\":");
  put_signed(out, snapshot.start);
  put_text(out, "},\"assets\":{\"large_image\":\"");
  put_text(out, LARGE_IMAGE_KEY);
  put_text(out, "\",\"large_text\":\"");
  put_text(out, LARGE_IMAGE_TEXT);
  put_text(out, "\"},\"buttons\":[{\"label\":\"");
  put_text(out, REGISTER_LABEL);
  put_text(out, "\",\"url\":\"");
  put_text(out, REGISTER_URL);
  put_text(out, "\"},{\"label\":\"");
  put_text(out, INVITE_LABEL);
  put_text(out, "\",\"url\":\"");
  put_text(out, INVITE_URL);
  put_text(out, "\"}]}}}");
}
