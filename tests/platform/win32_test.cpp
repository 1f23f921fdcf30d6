// The Windows platform's status file access, against the real kernel (Wine
// here): the game must be able to replace the file while the agent reads it.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/platform.h"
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
