#include "link/store/overwriting_file_posix.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "link/base/exit_status.h"
#include "link/base/failure.h"
#include "link/base/message.h"
#include "link/path/local_target_posix.h"

namespace vantrel {
namespace {

// The start of the rescue copy's name for the file NAME, which six letters end: NAME.vantrel-,
// or a short one where that would be too long for a folder entry.
std::string copy_start(const std::string& name) {
  const std::string suffix = ".vantrel-";
  if (name.size() + suffix.size() + 6 <= NAME_MAX) return name + suffix;
  return ".vantrel-rescue-";
}

// How long to wait between tries at a file that another store has locked.
constexpr std::chrono::milliseconds lock_retry_pause{10};

}  // namespace

overwriting_file::overwriting_file(setup given)
    : destination(std::move(given.path), given.holds_data),
      folder_(std::move(given.folder)),
      name_(std::move(given.name)),
      file_(given.file),
      regular_(given.regular) {}

overwriting_file::~overwriting_file() {
  if (file_.is_open()) file_.close();
}

void overwriting_file::write(std::string_view bytes) {
  try {
    memory_.append(bytes);
  } catch (const std::bad_alloc&) {
    cannot_store("out of memory", memory_.size());
  }
}

void overwriting_file::store(outcome_hold& final) {
  if (regular_) {
    overwrite(final);
  } else {
    memory_.write_to(file_);
    if (!file_.good()) cannot_store(os_error(file_.error()), memory_.size());
    cut_after_written();
  }
  file_.close();
  if (file_.fail()) {
    if (regular_) lost(std::error_code(file_.error(), std::system_category()));
    cannot_store(os_error(file_.error()), memory_.size());
  }
  final.begin();
}

void overwriting_file::cut_after_written() {
  struct stat info {};
  if (fstat(file_.fd(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  const off_t end = lseek(file_.fd(), 0, SEEK_CUR);
  if (end < 0 || info.st_size <= end || ftruncate(file_.fd(), end) == 0) return;
  warn_after_store(shown(path()) + ": not cut at the end of the new file (" + os_error(errno) +
                   "); the old file's bytes after it stay");
}

void overwriting_file::lock() const {
  const auto timeout = file_.timeout();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (flock(file_.fd(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // A file system that keeps no such locks is written all the same.
    if (errno != EWOULDBLOCK) return;
    if (timeout.count() != 0 && std::chrono::steady_clock::now() >= deadline) {
      cannot_store("locked by another program for " + seconds_text(timeout), memory_.size());
    }
    std::this_thread::sleep_for(lock_retry_pause);
  }
}

void overwriting_file::overwrite(outcome_hold& final) {
  // Another store into the same file finishes first, so that the last one wins whole.
  lock();
  // From the first changed byte on, the file is finished whatever signal comes.
  final.begin();
  const int fd = file_.fd();
  const std::size_t size = memory_.size();
  struct stat info {};
  if (fstat(fd, &info) != 0) cannot_store(os_error(errno), size);
  const std::size_t old_size = static_cast<std::size_t>(info.st_size);
  // A size limit refuses writes past it even inside the old file: that is known before.
  rlimit cap{};
  if (getrlimit(RLIMIT_FSIZE, &cap) == 0 && cap.rlim_cur != RLIM_INFINITY && size > cap.rlim_cur) {
    cannot_store(os_error(EFBIG), size);
  }
  // Room first: the part past the old end is written before any old byte changes, so that a
  // full disk or a size limit leaves the old file whole.
  if (size > old_size) {
    if (const std::error_code error = memory_.write_at(fd, old_size, size)) {
      (void)!ftruncate(fd, static_cast<off_t>(old_size));
      cannot_store(os_error(error), size);
    }
  }
  std::error_code error = memory_.write_at(fd, 0, std::min(size, old_size));
  if (!error && size < old_size && ftruncate(fd, static_cast<off_t>(size)) != 0) {
    error = std::error_code(errno, std::system_category());
  }
  if (error) lost(error);
}

std::string overwriting_file::copy_into(const local_folder& folder,
                                        const std::string& start) const {
  for (int tries = 1; tries <= max_name_tries; ++tries) {
    const std::string name = fresh_name(start);
    // Private: the copy may hold what the old file's permissions kept from others.
    const int fd = openat(folder.fd(), name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return {};
    fd_stream out;
    out.adopt(fd, name);
    memory_.write_to(out);
    const bool written = out.good();
    out.close();
    if (written && !out.fail()) return name;
    unlinkat(folder.fd(), name.c_str(), 0);
    return {};
  }
  return {};
}

std::string overwriting_file::keep_copy() const {
  const std::string start = copy_start(name_);
  if (folder_.is_open()) {
    if (const std::string copy = copy_into(folder_, start); !copy.empty()) {
      return folder_.shown_path(copy);
    }
  }
  std::error_code no_temp;
  const std::string elsewhere = std::filesystem::temp_directory_path(no_temp).string();
  if (elsewhere.empty()) return {};
  const local_folder temporary = local_folder::open(elsewhere);
  if (!temporary.is_open()) return {};
  const std::string copy = copy_into(temporary, start);
  return copy.empty() ? copy : temporary.shown_path(copy);
}

void overwriting_file::lost(const std::error_code& error) const {
  std::string reason = os_error(error) + " while overwriting the old file";
  const std::string copy = keep_copy();
  reason += copy.empty() ? "; the received file could not be kept either"
                         : "; the received file is kept as " + copy;
  fail(path(), reason, exit_status::store);
}

}  // namespace vantrel
