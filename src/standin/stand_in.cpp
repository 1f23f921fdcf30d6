// brellvik-discord-stand-in: a local Discord for trying a game's presence
// without a Discord account, and for the project's tests. It serves
// Discord's IPC endpoint as the Discord client does, to every local client
// at once: the handshake and READY, SET_ACTIVITY checked against Discord's
// documented rules and refused in Discord's words, SUBSCRIBE and
// UNSUBSCRIBE of the activity events, PING, CLOSE, and the refusal of
// commands that need OAuth2; every answer carries its request's nonce. It
// shows readably what each client's Discord profile would show, as it
// changes. It takes only an endpoint nobody serves: beside a running
// Discord it takes the next free one, and says what that means.
//
//   brellvik-discord-stand-in [--index N] [--folder DIR] [--page FILE] [--assets DIR] [--quiet]
//
// It also draws each client's profile card as Discord would, live, on a page
// that any browser opens from a file (--page; otherwise the download
// folder, or a private one, on Linux, the temporary folder on Windows), and
// that says when the stand-in stops; --assets names a folder of image files
// that stand for the application's art assets, by key.
//
// Test-only options, for the project's own tests: --events FILE (a line per
// event), --record PREFIX (every byte each connection sent), --agent-shape
// (also hold every SET_ACTIVITY to the agent's exact shape), --buffer BYTES
// (Windows pipe buffers), and misbehaviour: --ready-delay MS, --no-answer,
// --hang-up-at-handshake, --refuse-client ID, --refuse-activity MESSAGE,
// --refuse, --close-after-handshake, --stop-reading-after N, --flood BYTES,
// --chaos SEED. Each applies to every connection, or, with --connection N,
// to that one only.
//
// Exit codes: 0 stopped (Ctrl-C, SIGTERM, the console closed) or --help,
// 1 no endpoint could be taken, 2 usage; otherwise it runs.
#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "standin/connections.h"
#include "standin/event_words.h"
#include "standin/loop.h"
#include "standin/options.h"
#include "standin/output.h"
#include "standin/page.h"

namespace {

constexpr int EXIT_NO_ENDPOINT = 1;
constexpr int EXIT_USAGE = 2;
constexpr int ENDPOINT_INDEXES = 10;

constexpr size_t WHERE_CAPACITY = 256;

// Takes the endpoint asked for, or else the first that nobody serves, as
// Discord itself does. Returns false, having said why, when there is none.
bool take_endpoint(const StandInOptions& options, Loop* loop, std::string* where, int* taken) {
  const char* folder = options.folder.empty() ? nullptr : options.folder.c_str();
  char place[WHERE_CAPACITY];
  if (options.index != NO_INDEX) {
    switch (serve_take(loop->backend, folder, options.index, place, sizeof place)) {
      case TakeResult::TAKEN:
        *where = place;
        *taken = options.index;
        return true;
      case TakeResult::SERVED:
        fprintf(stderr,
                "brellvik-discord-stand-in: %s is taken: a running Discord (or another stand-in) serves it.\n"
                "Quit it to try your game without it, or choose another --index.\n",
                place);
        return false;
      case TakeResult::FAILED:
        fprintf(stderr, "brellvik-discord-stand-in: cannot listen on %s\n", place);
        return false;
    }
  }
  std::string served_before;  // the first endpoint a running Discord serves
  for (int index = 0; index < ENDPOINT_INDEXES; ++index) {
    const TakeResult result = serve_take(loop->backend, folder, index, place, sizeof place);
    if (result == TakeResult::SERVED && served_before.empty()) served_before = place;
    if (result != TakeResult::TAKEN) continue;
    *where = place;
    *taken = index;
    if (!served_before.empty()) {
      fprintf(
          stderr,
          "brellvik-discord-stand-in: a running Discord serves %s, so this stand-in listens on %s.\n"
          "Every client looks at the lower number first, this project's agent too: they find that Discord,\n"
          "and never this stand-in. Quit Discord to try your game without it.\n",
          served_before.c_str(), place);
    }
    return true;
  }
  fprintf(stderr, "brellvik-discord-stand-in: no discord-ipc-0 to 9 is free to listen on\n");
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  StandInOptions options;
  if (!parse_stand_in_options(argc, argv, &options)) {
    fputs(STAND_IN_USAGE, stderr);
    return EXIT_USAGE;
  }
  if (options.help) {
    fputs(STAND_IN_USAGE, stdout);
    return 0;
  }
  static EventsLog events;
  if (!open_events_log(&events, options.events_path, options.record_prefix)) {
    fprintf(stderr, "brellvik-discord-stand-in: cannot write %s\n", options.events_path.c_str());
    return EXIT_USAGE;
  }
  View view;
  if (options.show) {
    prepare_console();
    view.output = start_line_output(stdout);
  }
  StandIn stand_in{
      &options, loop_create(options.buffer_bytes), SessionContext{&events, view, options.agent_shape}, {}, {},
      -1};
  int index = 0;
  if (!take_endpoint(options, stand_in.loop, &stand_in.where, &index)) {
    if (view.output != nullptr) drain_line_output(view.output, 1000);
    return EXIT_NO_ENDPOINT;
  }
  if (options.refuse) {
    if (!serve_refuse(stand_in.loop->backend)) return EXIT_NO_ENDPOINT;
    log_endpoint(&events, event_word::REFUSING, stand_in.where);
  } else {
    if (!serve_listen(stand_in.loop->backend)) {
      fprintf(stderr, "brellvik-discord-stand-in: cannot listen on %s\n", stand_in.where.c_str());
      return EXIT_NO_ENDPOINT;
    }
    log_endpoint(&events, event_word::LISTENING, stand_in.where);
    show_listening(view, stand_in.where);
  }
  static ProfilePage page;
  if (open_page(&page, options.page_path, index, options.assets_folder, view, monotonic_ms())) {
    stand_in.page = &page;
    stand_in.context.cards = &page.cards;
  }
  loop_run(stand_in.loop, stand_in_handler(&stand_in));
}
