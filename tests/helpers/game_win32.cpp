// A stand-in game for the tests: it sleeps until killed, after starting a
// program as a game client starts the agent (CreateProcessW, the flags the
// README asks for, no handles inherited), with {pid} in its arguments
// standing for the game's own pid. Its arguments are taken wide, so that
// every character reaches the program it starts.
//   brellvik-test-game.exe [--start PROGRAM ARG...]
#include <windows.h>

#include <string>

#include "windows_text.h"

int wmain(int argc, wchar_t** argv) {
  if (argc > 2 && std::wstring(argv[1]) == L"--start") {
    std::wstring line;
    for (int i = 2; i < argc; ++i) {
      std::wstring word = argv[i];
      if (word == L"{pid}") word = std::to_wstring(GetCurrentProcessId());
      line += (line.empty() ? L"" : L" ") + quote_argument(word);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_FORCEOFFFEEDBACK;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(argv[2], line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info)) {
      return 1;
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }
  for (;;) Sleep(INFINITE);
}
