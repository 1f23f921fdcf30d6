// The Windows platform against the real kernel (Wine here): the game must be
// able to replace the status file while the agent reads it, the game's kit
// replaces it while the agent reads it without a failure or half a file, and
// the one-agent lock must know another agent's mutex whatever its rights.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it builds on.
#include <sddl.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "brellvik_presence.h"
#include "platform/platform.h"
#include "platform/win32_wine.h"
#include "windows_text.h"

namespace {

std::wstring wide(const std::string& text) { return utf8_to_utf16(text); }

class StatusFileAccess : public testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    char utf8[3 * MAX_PATH];
    WideCharToMultiByte(CP_UTF8, 0, temp, -1, utf8, sizeof utf8, nullptr, nullptr);
    // A name outside code page 1252, and one per process.
    folder_ =
        std::string(utf8) + "brellvik-\xE6\x97\xA5\xE6\x9C\xAC-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryW(wide(folder_).c_str(), nullptr);
    path_ = folder_ + "\\status \xC5\x82.txt";
    FILE* file = _wfopen(wide(path_).c_str(), L"wb");
    ASSERT_NE(file, nullptr);
    fputs("Exploring\nLevel 12\n", file);
    fclose(file);
  }
  void TearDown() override {
    DeleteFileW(wide(path_).c_str());
    RemoveDirectoryW(wide(folder_).c_str());
  }

  // Opens the file as a game that replaces it must be able to: for deletion,
  // sharing everything.
  DWORD open_for_replacing() {
    HANDLE other =
        CreateFileW(wide(path_).c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (other == INVALID_HANDLE_VALUE) return GetLastError();
    CloseHandle(other);
    return ERROR_SUCCESS;
  }

  std::string folder_;
  std::string path_;
};

}  // namespace

TEST_F(StatusFileAccess, ReadsByAUtf8PathOutsideTheAnsiCodePage) {
  Handle file = open_file(path_.c_str());
  ASSERT_NE(file, NO_HANDLE);
  char bytes[64];
  uint32_t got = 0;
  EXPECT_TRUE(read_file(file, bytes, sizeof bytes, &got));
  EXPECT_EQ(std::string(bytes, got), "Exploring\nLevel 12\n");
  EXPECT_TRUE(read_file(file, bytes, sizeof bytes, &got));
  EXPECT_EQ(got, 0u);
  close_file(file);
}

// The kit replaces the file hundreds of times while a reader opens and
// reads it as the agent does, without pause: no replacement fails, and the
// reader sees one file whole or the other, never a part (now and then none,
// for the moment Wine's ReplaceFileW leaves the name missing).
TEST_F(StatusFileAccess, TheKitReplacesItWhileTheAgentReadsItWhole) {
  BrellvikPresence* presence = nullptr;
  const std::string no_agent = folder_ + "\\no-agent.exe";
  ASSERT_EQ(brellvik_presence_start("42", path_.c_str(), no_agent.c_str(), &presence),
            BRELLVIK_AGENT_MISSING);
  const std::string first = "Exploring the Old Mines\nLevel 12\n1765580000\n";
  const std::string second = "Fighting \xC5\x82\nLevel 13\n1765580100\n";
  ASSERT_EQ(brellvik_presence_set(presence, "Exploring the Old Mines", "Level 12", 1765580000), BRELLVIK_OK);
  std::atomic<bool> writing{true};
  std::atomic<int> whole{0}, missing{0};
  std::string broken;
  std::thread reader([&] {
    while (writing) {
      Handle file = open_file(path_.c_str());
      if (file == NO_HANDLE) {
        ++missing;
        continue;
      }
      std::string text;
      char bytes[256];
      uint32_t got = 0;
      while (read_file(file, bytes, sizeof bytes, &got) && got > 0) text.append(bytes, got);
      close_file(file);
      if (text == first || text == second) {
        ++whole;
      } else if (broken.empty()) {
        broken = text;
      }
    }
  });
  int failed = 0;
  for (int i = 0; i < 400; ++i) {
    const bool odd = i % 2 == 0;
    const BrellvikResult result =
        brellvik_presence_set(presence, odd ? "Fighting \xC5\x82" : "Exploring the Old Mines",
                              odd ? "Level 13" : "Level 12", odd ? 1765580100 : 1765580000);
    failed += result != BRELLVIK_OK;
  }
  writing = false;
  reader.join();
  printf("kit: 400 replacements, the reader read %d whole, found none %d times\n", whole.load(),
         missing.load());
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(broken, "");
  EXPECT_GT(whole.load(), 0);
  brellvik_presence_free(presence);
}

TEST_F(StatusFileAccess, WhileTheReaderHoldsItTheGameCanStillReplaceIt) {
  Handle file = open_file(path_.c_str());
  ASSERT_NE(file, NO_HANDLE);
  EXPECT_EQ(open_for_replacing(), static_cast<DWORD>(ERROR_SUCCESS));
  close_file(file);
}

// The C runtime's fopen does not share deletion: with its handle open, the
// same request fails. This is what the reader must not do.
TEST_F(StatusFileAccess, AnFopenHandleWouldBlockTheGame) {
  FILE* file = _wfopen(wide(path_).c_str(), L"rb");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(open_for_replacing(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  fclose(file);
}

// An agent started with administrator rights holds a mutex that one started
// without them may not open: made here by a mutex whose security lets
// everyone else only wait on it, which Wine enforces too.
TEST(InstanceLock, AnotherAgentsMutexWhateverItsRights) {
  const std::string stem = "BrellvikPresence_test_" + std::to_string(GetCurrentProcessId()) + "_";
  struct Case {
    const char* name;
    const char* held_with;  // the holder's security, as SDDL; null: none held
    LockResult expected;
  } cases[] = {
      {"held by another agent", "", LockResult::HELD_ELSEWHERE},
      {"held by an elevated agent", "D:(A;;0x00100000;;;WD)", LockResult::HELD_ELSEWHERE},
      {"held by none", nullptr, LockResult::TAKEN},
  };
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = stem + std::to_string(++serial);
    HANDLE holder = nullptr;
    if (c.held_with != nullptr) {
      PSECURITY_DESCRIPTOR descriptor = nullptr;
      if (c.held_with[0] != '\0') {
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(c.held_with, SDDL_REVISION_1,
                                                                         &descriptor, nullptr));
      }
      SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
      holder = CreateMutexA(&attributes, TRUE, name.c_str());
      ASSERT_NE(holder, nullptr);
      if (descriptor != nullptr) LocalFree(descriptor);
    }
    if (c.held_with != nullptr && c.held_with[0] != '\0') {
      // The precondition: this program may not open the holder's mutex.
      HANDLE other = CreateMutexA(nullptr, TRUE, name.c_str());
      ASSERT_EQ(other, nullptr);
      ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
    EXPECT_EQ(take_instance_lock(name.c_str()), c.expected);
    if (holder != nullptr) CloseHandle(holder);
  }
}

// A path too long for its buffer still comes back terminated, with the whole
// characters that fit, so that a caller that prints it prints no garbage.
TEST(WideToUtf8, WhatDoesNotFitIsCutAtACharacterAndTerminated) {
  std::wstring cyrillic(600, L'\x0436');  // each two bytes in UTF-8
  char out[16];
  memset(out, 'x', sizeof out);  // no terminator of its own
  EXPECT_FALSE(wide_to_utf8(cyrillic.c_str(), out, sizeof out));
  std::string seven;
  for (int i = 0; i < 7; ++i) seven += "\xD0\xB6";
  EXPECT_EQ(std::string(out), seven);
  EXPECT_TRUE(wide_to_utf8(L"\x0436", out, sizeof out));
  EXPECT_EQ(std::string(out), "\xD0\xB6");
}

// The Windows agent looks whether the Linux agent still holds its byte of
// the lock file: an exclusive lock says so, a shared one, which any reader
// of the file may take, must not.
TEST(ByteLockedElsewhere, OnlyAnExclusiveLockCounts) {
  wchar_t path[MAX_PATH];
  GetTempPathW(MAX_PATH, path);
  wcscat(path, (L"brellvik-lock-probe-" + std::to_wstring(GetCurrentProcessId())).c_str());
  auto open = [&] {
    return CreateFileW(path, GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                       FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  };
  HANDLE prober = open(), holder = open();
  ASSERT_NE(prober, INVALID_HANDLE_VALUE);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  struct Case {
    const char* name;
    DWORD flags;  // of the holder's lock on byte 1; 0xFFFFFFFF: none
    bool expected;
  } cases[] = {
      {"no lock", 0xFFFFFFFF, false},
      {"a shared lock", LOCKFILE_FAIL_IMMEDIATELY, false},
      {"an exclusive lock", LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OVERLAPPED at{};
    at.Offset = 1;
    if (c.flags != 0xFFFFFFFF) ASSERT_TRUE(LockFileEx(holder, c.flags, 0, 1, 0, &at));
    EXPECT_EQ(byte_locked_elsewhere(prober, 1), c.expected);
    if (c.flags != 0xFFFFFFFF) UnlockFileEx(holder, 0, 1, 0, &at);
  }
  CloseHandle(holder);
  CloseHandle(prober);
}
