#include "link/store/destination_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "link/base/failure.h"
#include "link/base/message.h"
#include "link/path/file_identity.h"
#include "link/path/file_identity_posix.h"
#include "link/path/local_target_posix.h"
#include "link/platform/platform.h"
#include "link/store/destination.h"
#include "link/store/local_open_posix.h"
#include "link/store/overwriting_file_posix.h"
#include "link/store/replacing_file_posix.h"
#include "link/store/streamed_file_posix.h"
#include "link/stream/fd_stream_posix.h"

namespace vantrel {
namespace {

// True when the regular file of TARGET, found as INFO, may be replaced by a new file rather
// than written in place; refuses PATH when the user may not write it. Every name of a file
// with several links is to see the new content, and a file with an access control list
// would lose it: those are written in place, as vim's backupcopy=auto does. The rename
// needs no open for writing, which a running program would refuse.
bool may_replace(const std::string& path, const local_target& target, const struct stat& info) {
  if (info.st_nlink != 1 ||
      platform::has_access_list(target.folder.fd(), target.name, target.path) ||
      platform::append_only(target.folder.fd(), target.name)) {
    return false;
  }
  if (faccessat(target.folder.fd(), target.name.c_str(), W_OK, AT_EACCESS) != 0) {
    refuse(path, os_error(errno));
  }
  return true;
}

// True when a file found as INFO is written to rather than replaced.
bool is_written_to(const struct stat& info) {
  return S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode) || S_ISCHR(info.st_mode);
}

[[noreturn]] void refuse_kept(const std::string& path) {
  refuse(path, "exists, and --no-clobber keeps it");
}

// True when a fetch through the descriptor FD would cut bytes that its file holds: a regular
// file, not appended to, with bytes from the descriptor's offset on.
bool cuts_held_bytes(int fd) {
  struct stat info {};
  const int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0 || (flags & O_APPEND) != 0) {
    return false;
  }
  const off_t offset = lseek(fd, 0, SEEK_CUR);
  return offset >= 0 && offset < info.st_size;
}

}  // namespace

void refuse_existing_file(const std::string& path) {
  if (path.empty()) return;
  local_target target = resolve_destination(path);
  if (target.own_descriptor >= 0) {
    const bool cut = cuts_held_bytes(target.own_descriptor);
    ::close(target.own_descriptor);
    if (cut) refuse_kept(path);
    return;
  }
  const int no_follow = target.through_proc ? 0 : AT_SYMLINK_NOFOLLOW;
  struct stat info {};
  if (fstatat(target.folder.fd(), target.name.c_str(), &info, no_follow) == 0 &&
      !is_written_to(info)) {
    refuse_kept(path);
  }
}

std::unique_ptr<destination> open_destination(const std::string& path, const file_identity& device,
                                              fd_stream& file, bool keep_existing) {
  if (path.empty()) refuse(path, os_error(ENOENT));
  local_target target = resolve_destination(path);
  if (target.own_descriptor >= 0) {
    file.adopt(target.own_descriptor, path);
    struct stat info {};
    if (fstat(file.fd(), &info) == 0) refuse_the_device_itself(path, identity_of(info), device);
    if (!S_ISREG(info.st_mode)) return std::make_unique<streamed_file>(path, file);
    return std::make_unique<overwriting_file>(overwriting_file::setup{
        .path = path, .folder = local_folder(), .name = target.name, .file = file});
  }

  // The folder is opened; from here on every step is relative to it. A name found a link
  // now was none a moment ago: it is not followed.
  const int no_follow = target.through_proc ? 0 : AT_SYMLINK_NOFOLLOW;
  struct stat info {};
  const bool existed = fstatat(target.folder.fd(), target.name.c_str(), &info, no_follow) == 0;
  if (!existed && errno != ENOENT) refuse(path, os_error(errno));
  if (existed) refuse_the_device_itself(path, identity_of(info), device);
  if (existed && keep_existing && !is_written_to(info)) refuse_kept(path);
  if (!existed) {
    std::error_code error;
    auto replacing = replacing_file::make({.path = path,
                                           .folder = target.folder,
                                           .name = target.name,
                                           .file = file,
                                           .keep_existing = keep_existing},
                                          error);
    if (!replacing) refuse(path, os_error(error));
    return replacing;
  }

  const bool regular = S_ISREG(info.st_mode) && !target.through_proc;
  const bool holds_data = regular && info.st_size > 0;
  if (regular && may_replace(path, target, info)) {
    std::error_code error;
    auto replacing = replacing_file::make(
        {.path = path, .folder = target.folder, .name = target.name, .old = &info, .file = file},
        error);
    if (replacing) return replacing;
  }
  // The rest is written in place, a file whose folder takes no new file, or whose new file
  // could not have its owner and group, too. Tells whether it may be written, unchanged.
  const int fd = open_for_writing(target.folder.fd(), target.name, target.through_proc, path);
  if (fd < 0) {
    // A FIFO that no program reads yet is waited for once the line is given back.
    return std::make_unique<streamed_file>(
        path, file,
        streamed_file::unopened_fifo{std::move(target.folder), target.name, target.through_proc,
                                     info});
  }
  file.adopt(fd, path);
  struct stat opened {};
  if (fstat(fd, &opened) == 0 && !S_ISREG(opened.st_mode)) {
    return std::make_unique<streamed_file>(path, file);
  }
  return std::make_unique<overwriting_file>(
      overwriting_file::setup{.path = path,
                              .folder = std::move(target.folder),
                              .name = target.name,
                              .file = file,
                              .regular = regular,
                              .holds_data = holds_data});
}

}  // namespace vantrel
