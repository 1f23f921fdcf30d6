// How the stand-in serves where Discord's endpoint is a named pipe: beside
// another that serves the same name, and with instances that only its user
// can open.
#include <windows.h>
// After windows.h, which it builds on.
#include <aclapi.h>

#include <vector>

#include "e2e_harness.h"
#include "raw_client.h"
#include "standin/event_words.h"

namespace {

class ServingWin32 : public EndToEnd {
 protected:
  Child run_stand_in(const std::vector<std::string>& options, const std::string& events_name) {
    std::vector<std::string> argv = {sibling_program("brellvik-discord-stand-in"),
                                     "--quiet",
                                     "--events",
                                     path(events_name),
                                     "--page",
                                     path(events_name + "-cards.html")};
    argv.insert(argv.end(), options.begin(), options.end());
    SpawnOptions spawn;
    spawn.output_path = path(events_name + ".out");
    return spawn_process(argv, spawn);
  }

  std::string output(const std::string& events_name) const { return file_bytes(path(events_name + ".out")); }
};

}  // namespace

// Beside another that serves discord-ipc-0 (a running Discord), the
// stand-in adds no instance to its pipe: it takes the next free index and
// says so, or, asked for index 0, ends saying why.
TEST_F(ServingWin32, TakesOnlyAPipeNobodyServes) {
  start_peer();  // the one that serves discord-ipc-0 first
  others_.reserve(2);
  others_.push_back(run_stand_in({}, "second.txt"));
  ASSERT_TRUE(wait_until([&] { return count_events(event_word::LISTENING, "second.txt") == 1; }, 10000));
  EXPECT_EQ(events("second.txt")[0], std::string(event_word::LISTENING) + " " + endpoint(1));
  EXPECT_NE(output("second.txt").find("a running Discord serves \\\\.\\pipe\\discord-ipc-0"),
            std::string::npos)
      << output("second.txt");
  others_.push_back(run_stand_in({"--index", "0"}, "third.txt"));
  ASSERT_TRUE(wait_for_exit(&others_.back(), 10000));
  EXPECT_EQ(others_.back().exit_code, 1);
  EXPECT_NE(output("third.txt").find("is taken"), std::string::npos) << output("third.txt");
  // Every client of discord-ipc-0 still reaches the first.
  for (int i = 0; i < 8; ++i) {
    RawClient client;
    ASSERT_TRUE(client.connect_to(endpoint(0)));
    client.send_frame(0, R"({"v":1,"client_id":"7"})");
    EXPECT_NE(client.receive().find("READY"), std::string::npos);
  }
  EXPECT_EQ(count_events(event_word::CONNECTED, "second.txt"), 0u);
}

// Every instance grants its user everything and no one else anything.
TEST_F(ServingWin32, ItsPipeIsTheUsersAlone) {
  start_peer();
  HANDLE pipe = CreateFileA(endpoint(0).c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL, 0, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  ACL* dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetSecurityInfo(pipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(dacl, nullptr);
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  char user_bytes[256];
  DWORD size = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, user_bytes, sizeof user_bytes, &size));
  const auto* user = reinterpret_cast<TOKEN_USER*>(user_bytes);
  EXPECT_EQ(dacl->AceCount, 1);
  void* ace = nullptr;
  ASSERT_TRUE(GetAce(dacl, 0, &ace));
  const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  EXPECT_TRUE(EqualSid(const_cast<DWORD*>(&allowed->SidStart), user->User.Sid));
  LocalFree(descriptor);
  CloseHandle(token);
  CloseHandle(pipe);
}
