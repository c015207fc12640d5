/*
 * Reads what a send transmits on Windows, from a named file or standard input, into one string in
 * memory. read_send_source builds a source_file, whose constructor opens the handle and checks it
 * against the serial device before any byte is read, and then reads up to a limit. Reads advance
 * the handle's own position, so a second read goes on where the first stopped. The code after each
 * refuse relies on its not returning.
 */
#include "link/store/source_win32.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include "link/base/failure.h"
#include "link/base/message.h"
#include "link/path/file_identity.h"
#include "link/path/file_identity_win32.h"
#include "link/path/wide_path_win32.h"

namespace vantrel {
namespace {

std::error_code last_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

// SOURCE's handle: standard input's, which the run does not own, or the file opened.
HANDLE open_source(const std::string& source) {
  if (source == "-") {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    // A process without a standard input gets null here, a failed call INVALID_HANDLE_VALUE.
    if (input == INVALID_HANDLE_VALUE || input == nullptr) {
      refuse(source, os_error(std::make_error_code(std::errc::bad_file_descriptor)));
    }
    return input;
  }
  const std::optional<std::wstring> wide = wide_path(source);
  if (!wide) {
    refuse(source, os_error(std::error_code(ERROR_NO_UNICODE_TRANSLATION, std::system_category())));
  }
  if (wide->empty())
    refuse(source, os_error(std::make_error_code(std::errc::no_such_file_or_directory)));
  // CreateFileW would fail on a folder with a mere "access denied". A failed lookup falls through,
  // so that the open reports the error.
  const DWORD attributes = GetFileAttributesW(wide->c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    refuse(source, os_error(std::make_error_code(std::errc::is_a_directory)));
  }
  const HANDLE file = CreateFileW(wide->c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) refuse(source, os_error(last_error()));
  return file;
}

}  // namespace

source_file::source_file(const std::string& source, const file_identity& device)
    : path_(source), file_(open_source(source)), owned_(source != "-") {
  // The destructor does not run for a constructor that throws, so the handle is closed here.
  try {
    refuse_if_the_device(path_, identity_of(file_), device);
  } catch (...) {
    if (owned_) CloseHandle(file_);
    throw;
  }
}

source_file::~source_file() {
  if (owned_) CloseHandle(file_);
}

std::string source_file::read(std::size_t limit) {
  std::string bytes;
  constexpr std::size_t chunk = 64 * 1024;
  while (bytes.size() < limit) {
    const std::size_t at = bytes.size();
    // Room for the next chunk, never past the limit: with 100001, first 65536 bytes, then at most
    // 34465.
    bytes.resize(at + std::min(chunk, limit - at));
    DWORD got = 0;
    if (!ReadFile(file_, bytes.data() + at, static_cast<DWORD>(bytes.size() - at), &got, nullptr)) {
      const DWORD failed = GetLastError();
      // Drops the unfilled room; bytes from earlier rounds stay and are returned if the pipe has
      // merely ended.
      bytes.resize(at);
      // A pipe whose writer closed it has ended.
      if (failed == ERROR_BROKEN_PIPE || failed == ERROR_HANDLE_EOF) break;
      refuse(path_, os_error(std::error_code(static_cast<int>(failed), std::system_category())));
    }
    bytes.resize(at + got);
    if (got == 0) break;
  }
  return bytes;
}

std::optional<std::uintmax_t> source_file::size() const {
  LARGE_INTEGER size{};
  // The whole file's size, however much has been read already.
  if (GetFileType(file_) != FILE_TYPE_DISK || !GetFileSizeEx(file_, &size)) return std::nullopt;
  return static_cast<std::uintmax_t>(size.QuadPart);
}

std::string read_send_source(const std::string& source, const file_identity& device,
                             std::size_t limit) {
  source_file file(source, device);
  // One byte more than fits tells a file that is too large.
  std::string bytes = file.read(limit + 1);
  // With a limit of 10, 11 bytes are asked for: 10 or fewer pass, 11 are refused.
  if (bytes.size() > limit) {
    refuse(file.path(), "larger than " + std::to_string(limit) + " bytes, too large to send");
  }
  return bytes;
}

}  // namespace vantrel
