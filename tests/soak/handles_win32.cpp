// Counts the handles a running Windows program holds, for the Windows soak:
// under Wine, GetProcessHandleCount answers 0 for every process, and a
// leaked pipe or event handle opens no Unix descriptor; the system's handle
// table, filtered by the program's pid, lists every one.
//   brellvik-handles.exe <image name>     prints "<pid> <handles>" per process of that name
#include <windows.h>
// After windows.h, which it builds on.
#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>
#include <vector>

namespace {

// The system's handle table, as NtQuerySystemInformation fills it.
constexpr ULONG SYSTEM_HANDLE_INFORMATION_CLASS = 16;
constexpr LONG STATUS_INFO_LENGTH_MISMATCH = static_cast<LONG>(0xC0000004);

struct HandleEntry {
  ULONG owner_pid;  // the owning process (its low 16 bits on Windows, the whole pid on Wine)
  UCHAR object_type;
  UCHAR flags;
  USHORT value;
  void* object;
  ULONG granted_access;
};

struct HandleTable {
  ULONG count;
  HandleEntry entries[1];
};

using QuerySystemInformation = LONG(WINAPI*)(ULONG information_class, void* data, ULONG size, ULONG* needed);

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: brellvik-handles <image name>\n");
    return 2;
  }
  auto query = reinterpret_cast<QuerySystemInformation>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
  if (query == nullptr) return 1;
  std::vector<unsigned char> table(1 << 20);
  ULONG needed = 0;
  LONG status;
  while ((status = query(SYSTEM_HANDLE_INFORMATION_CLASS, table.data(), static_cast<ULONG>(table.size()),
                         &needed)) == STATUS_INFO_LENGTH_MISMATCH) {
    table.resize(table.size() * 2);
  }
  if (status != 0) return 1;
  const auto* handles = reinterpret_cast<const HandleTable*>(table.data());

  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W process{};
  process.dwSize = sizeof process;
  for (BOOL more = Process32FirstW(snapshot, &process); more; more = Process32NextW(snapshot, &process)) {
    if (_wcsicmp(process.szExeFile, argv[1]) != 0) continue;
    unsigned count = 0;
    for (ULONG i = 0; i < handles->count; ++i)
      count += handles->entries[i].owner_pid == process.th32ProcessID;
    printf("%lu %u\n", process.th32ProcessID, count);
  }
  CloseHandle(snapshot);
  return 0;
}
