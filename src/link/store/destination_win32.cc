#include "link/store/destination_win32.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "link/base/exit_status.h"
#include "link/base/failure.h"
#include "link/base/message.h"
#include "link/path/file_identity.h"
#include "link/path/file_identity_win32.h"
#include "link/path/wide_path_win32.h"
#include "link/signal/signal_hold.h"
#include "link/store/destination.h"

namespace vantrel {
namespace {

constexpr int max_name_tries = 100;

std::error_code last_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

// The errors whose text is the same on every system.
std::string reason_of(std::errc error) { return os_error(std::make_error_code(error)); }

[[noreturn]] void refuse_kept(const std::string& path) {
  refuse(path, "exists, and --no-clobber keeps it");
}

// Every byte of BYTES written to HANDLE at its position; the error of a write that failed.
std::error_code write_all(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr)) return last_error();
    bytes.remove_prefix(written);
  }
  return {};
}

// Marks the file open on HANDLE for deletion at its close, or takes the mark off.
bool mark_for_deletion(HANDLE handle, bool deleted) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = deleted ? TRUE : FALSE;
  return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
}

// A fresh name for the new file: hidden by its dot, and telling the run that made it.
std::wstring temporary_name() {
  static constexpr std::wstring_view letters =
      L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::uniform_int_distribution<std::size_t> pick(0, letters.size() - 1);
  std::wstring name = L".vantrel-" + std::to_wstring(GetCurrentProcessId()) + L"-";
  for (int i = 0; i < 6; ++i) name += letters[pick(random)];
  return name;
}

// A file received into a new file beside its target, which takes the target's place in one
// step at the store. Until then the new file is marked for deletion at its close, so that
// any ending of the run (a failure, Ctrl-C, the process killed) removes it with the handle.
// The mark is a disposition, not FILE_FLAG_DELETE_ON_CLOSE: Windows cannot take that flag
// off again, and it would delete the renamed file at its close.
class replacing_file final : public destination {
 public:
  struct setup {
    const std::string& path;  // the target, as the user gave it
    std::wstring target;
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;  // the old file's that the new one keeps
    bool holds_data = false;
    bool keep_existing = false;  // the store takes the name only while it is free
  };

  // Makes the new file beside the target; null, with ERROR set, where the folder takes none.
  static std::unique_ptr<replacing_file> make(const setup& given, std::error_code& error);
  ~replacing_file() override;

  void write(std::string_view bytes) override;
  void store(outcome_hold& final) override;

 private:
  replacing_file(const setup& given)
      : destination(given.path, given.holds_data),
        target_(given.target),
        keep_existing_(given.keep_existing) {}
  [[noreturn]] void made_meanwhile() const;

  std::wstring target_;
  std::wstring temp_;  // the new file, removed unless the store completes
  HANDLE file_ = INVALID_HANDLE_VALUE;
  bool keep_existing_;
  bool marked_ = false;  // the close deletes the new file
  std::size_t written_ = 0;
};

std::unique_ptr<replacing_file> replacing_file::make(const setup& given, std::error_code& error) {
  std::unique_ptr<replacing_file> made(new replacing_file(given));
  const std::wstring folder = split_path(given.target).folder;
  for (int tries = 1;; ++tries) {
    std::wstring temp = folder + temporary_name();
    // DELETE access for the mark; no sharing, the file is this run's alone.
    made->file_ = CreateFileW(temp.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                              given.attributes, nullptr);
    if (made->file_ != INVALID_HANDLE_VALUE) {
      made->temp_ = std::move(temp);
      break;
    }
    const DWORD failed = GetLastError();
    if ((failed != ERROR_FILE_EXISTS && failed != ERROR_ALREADY_EXISTS) ||
        tries == max_name_tries) {
      error = std::error_code(static_cast<int>(failed), std::system_category());
      return nullptr;
    }
  }
  // A file system without dispositions: the destructor deletes the file by its name.
  made->marked_ = mark_for_deletion(made->file_, true);
  return made;
}

replacing_file::~replacing_file() {
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  if (!temp_.empty() && (!marked_ || file_ == INVALID_HANDLE_VALUE)) DeleteFileW(temp_.c_str());
}

void replacing_file::write(std::string_view bytes) {
  if (bytes.empty()) return;
  if (const std::error_code error = write_all(file_, bytes)) {
    cannot_store(os_error(error), written_ + bytes.size());
  }
  written_ += bytes.size();
}

void replacing_file::made_meanwhile() const {
  fail(path(),
       "made meanwhile by another program, and --no-clobber keeps it; the " + byte_count(written_) +
           " fetched were not stored",
       exit_status::store);
}

void replacing_file::store(outcome_hold& final) {
  // Like rsync, the new file is not flushed to the disk first: that would cost as much time
  // again as the transfer of a large file over a fast line.
  final.begin();
  if (marked_ && !mark_for_deletion(file_, false)) cannot_store(os_error(last_error()), written_);
  const HANDLE file = std::exchange(file_, INVALID_HANDLE_VALUE);
  if (!CloseHandle(file)) cannot_store(os_error(last_error()), written_);
  const DWORD replace = keep_existing_ ? 0 : MOVEFILE_REPLACE_EXISTING;
  if (!MoveFileExW(temp_.c_str(), target_.c_str(), replace | MOVEFILE_WRITE_THROUGH)) {
    const DWORD failed = GetLastError();
    if (keep_existing_ && (failed == ERROR_ALREADY_EXISTS || failed == ERROR_FILE_EXISTS)) {
      made_meanwhile();
    }
    cannot_store(os_error(std::error_code(static_cast<int>(failed), std::system_category())),
                 written_);
  }
  temp_.clear();
}

// A file kept in memory until it can be written whole: to a disk file at the store (from
// its position on, and cut there), to a pipe or a device once the line is given back, so
// that a slow reader never holds the line up. The bytes go as they came: a handle's writes
// change no line end.
class kept_file final : public destination {
 public:
  kept_file(const std::string& path, HANDLE file, bool owned, bool holds_data)
      : destination(path, holds_data),
        file_(file),
        owned_(owned),
        disk_(GetFileType(file) == FILE_TYPE_DISK) {}
  ~kept_file() override {
    if (owned_) CloseHandle(file_);
  }

  void write(std::string_view bytes) override { kept_.append(bytes); }
  void store(outcome_hold& final) override {
    final.begin();
    if (disk_) write_out();
  }
  void write_rest(outcome_hold& /*final*/) override {
    if (!disk_) write_out();
  }

 private:
  void write_out() {
    const std::error_code error = write_all(file_, kept_);
    if (error) cannot_store(os_error(error), kept_.size());
    if (disk_) cut_after_written();
    kept_.clear();
  }

  // A disk file that held more than the new file is cut where the new one ends; where it
  // cannot be (a handle that another program gave, without the right to), the store stands
  // and a warning says what stays.
  void cut_after_written() {
    LARGE_INTEGER size{}, end{};
    if (!GetFileSizeEx(file_, &size) || !SetFilePointerEx(file_, {}, &end, FILE_CURRENT)) return;
    if (size.QuadPart <= end.QuadPart || SetEndOfFile(file_)) return;
    warn_after_store(shown(path()) + ": not cut at the end of the new file (" +
                     os_error(last_error()) + "); the old file's bytes after it stay");
  }

  HANDLE file_;
  bool owned_;
  bool disk_;
  std::string kept_;
};

// Standard output's handle, which the run does not own; refuses "-" when there is none.
HANDLE standard_output() {
  const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
    refuse("-", reason_of(std::errc::bad_file_descriptor));
  }
  return handle;
}

// True when a fetch through standard output, a disk file, would cut bytes from its position
// on.
bool cuts_held_bytes(HANDLE handle) {
  LARGE_INTEGER size{}, at{}, none{};
  return GetFileType(handle) == FILE_TYPE_DISK && GetFileSizeEx(handle, &size) &&
         SetFilePointerEx(handle, none, &at, FILE_CURRENT) && at.QuadPart < size.QuadPart;
}

// An open of the existing file WIDE (PATH) for ACCESS, refused when it fails.
HANDLE open_existing(const std::string& path, const std::wstring& wide, DWORD access) {
  const HANDLE handle =
      CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) refuse(path, os_error(last_error()));
  return handle;
}

std::wstring wide_or_refused(const std::string& path) {
  std::optional<std::wstring> wide = wide_path(path);
  if (!wide) {
    refuse(path, os_error(std::error_code(ERROR_NO_UNICODE_TRANSLATION, std::system_category())));
  }
  return std::move(*wide);
}

}  // namespace

void refuse_existing_file(const std::string& path) {
  if (path.empty()) return;
  if (path == "-") {
    if (cuts_held_bytes(standard_output())) refuse_kept(path);
    return;
  }
  const std::wstring wide = wide_or_refused(path);
  if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) return;
  const HANDLE handle = open_existing(path, wide, 0);
  const bool written_to = GetFileType(handle) != FILE_TYPE_DISK;
  CloseHandle(handle);
  if (!written_to) refuse_kept(path);
}

std::unique_ptr<destination> open_destination(const std::string& path, const file_identity& device,
                                              bool keep_existing) {
  if (path.empty()) refuse(path, reason_of(std::errc::no_such_file_or_directory));
  if (path == "-") {
    const HANDLE output = standard_output();
    refuse_if_the_device(path, identity_of(output), device);
    return std::make_unique<kept_file>(path, output, false, false);
  }
  const std::wstring wide = wide_or_refused(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // None there: a new file, unless its folder is missing.
    if (GetLastError() != ERROR_FILE_NOT_FOUND) refuse(path, os_error(last_error()));
    std::error_code error;
    auto replacing =
        replacing_file::make({.path = path, .target = wide, .keep_existing = keep_existing}, error);
    if (!replacing) refuse(path, os_error(error));
    return replacing;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    refuse(path, reason_of(std::errc::is_a_directory));
  }

  const HANDLE found = open_existing(path, wide, 0);
  const bool disk = GetFileType(found) == FILE_TYPE_DISK;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool told = disk && GetFileInformationByHandle(found, &info);
  const file_identity identity = identity_of(found);
  CloseHandle(found);
  refuse_if_the_device(path, identity, device);
  if (!disk) {
    // A device is written to, not replaced.
    return std::make_unique<kept_file>(path, open_existing(path, wide, GENERIC_WRITE), true, false);
  }
  if (keep_existing) refuse_kept(path);
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    refuse(path, reason_of(std::errc::permission_denied));
  }
  const bool holds_data = told && (info.nFileSizeHigh != 0 || info.nFileSizeLow != 0);
  // Every name of a file with several is to see the new content: it is written in place.
  if (!told || info.nNumberOfLinks == 1) {
    constexpr DWORD kept_attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                      FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    std::error_code error;
    auto replacing = replacing_file::make(
        {.path = path,
         .target = wide,
         .attributes = (attributes & kept_attributes) != 0 ? attributes & kept_attributes
                                                           : FILE_ATTRIBUTE_NORMAL,
         .holds_data = holds_data},
        error);
    if (replacing) return replacing;
  }
  // Written in place, a file whose folder takes no new file too.
  return std::make_unique<kept_file>(path, open_existing(path, wide, GENERIC_WRITE), true,
                                     holds_data);
}

}  // namespace vantrel
