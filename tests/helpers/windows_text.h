// UTF-8 to UTF-16 and the quoting of a Windows command line, for the Windows
// builds of the stand-in and the tests: everything they hand to Windows goes
// through the wide calls, so that no character is lost to the ANSI code page.
#pragma once

#include <windows.h>

#include <string>

inline std::wstring utf8_to_utf16(const std::string& text) {
  if (text.empty()) return std::wstring();
  int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), units);
  return out;
}

// Quotes one argument so that the C runtime's start-up splits it back out
// unchanged: backslashes only need doubling before a double quote.
inline std::wstring quote_argument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, L'\\');
  return out + L"\"";
}
