// What Linux tells of a running process, for the soak runs: its open
// descriptors and its memory figures.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

// The descriptors the process holds; 0 once it is gone.
inline int open_descriptors(uint32_t pid) {
  int count = 0;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++count;
  }
  return count;
}

// A figure of /proc/<pid>/status given in kB (VmRSS, VmHWM), or -1.
inline long status_kb(uint32_t pid, const char* field) {
  FILE* file = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (file == nullptr) return -1;
  const std::string format = std::string(field) + ": %ld kB";
  char line[256];
  long kb = -1;
  while (fgets(line, sizeof line, file) != nullptr) {
    if (sscanf(line, format.c_str(), &kb) == 1) break;
  }
  fclose(file);
  return kb;
}
