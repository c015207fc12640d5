/*
 * Converts between UTF-8 and UTF-16 in two calls, one to measure and one to fill, and splits wide
 * paths by their text alone.
 */
#include "link/path/wide_path_win32.h"

#include <windows.h>

#include <climits>
#include <optional>
#include <string>

namespace vantrel {

std::optional<std::wstring> wide_path(const std::string& path) {
  // The system's call fails on a length of 0, so an empty path is answered here, apart from
  // nullopt.
  if (path.empty()) return std::wstring();
  if (path.size() > INT_MAX) return std::nullopt;
  const int size = static_cast<int>(path.size());
  const int wide =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), size, nullptr, 0);
  if (wide <= 0) return std::nullopt;
  std::wstring converted(static_cast<std::size_t>(wide), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), size, converted.data(), wide);
  return converted;
}

std::string utf8_of(const std::wstring& text) {
  // Text too long for the call's int length gives an empty string, as empty text does.
  if (text.empty() || text.size() > INT_MAX) return {};
  const int size = static_cast<int>(text.size());
  const int narrow =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (narrow <= 0) return {};
  std::string converted(static_cast<std::size_t>(narrow), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, converted.data(), narrow, nullptr, nullptr);
  return converted;
}

path_parts split_path(const std::wstring& path) {
  std::size_t cut = path.find_last_of(L"\\/");
  // Without a separator, a drive's colon ends the folder: "C:a.txt" gives "C:" and "a.txt".
  if (cut == std::wstring::npos && path.size() >= 2 && path[1] == L':') cut = 1;
  if (cut == std::wstring::npos) return {std::wstring(), path};
  return {path.substr(0, cut + 1), path.substr(cut + 1)};
}

}  // namespace vantrel
