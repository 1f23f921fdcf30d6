// A private folder per test for status files, removed afterwards. Its name
// holds the test's and the process's, so that runs side by side never share.
#pragma once

#include <gtest/gtest.h>
#ifdef _WIN32
#include <process.h>
#define brellvik_test_pid _getpid
#else
#include <unistd.h>
#define brellvik_test_pid getpid
#endif

#include <cstdio>
#include <filesystem>
#include <string>

class TempFolder {
 public:
  TempFolder() {
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::temp_directory_path() /
            (std::string("brellvik-unit-") + test->test_suite_name() + "-" + test->name() + "-" +
             std::to_string(brellvik_test_pid()));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::string& path, const std::string& bytes) {
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  fwrite(bytes.data(), 1, bytes.size(), file);
  fclose(file);
}
