/*
 * Works on descriptors 0 to 2 through plain POSIX calls. The record that
 * keep_standard_descriptors() returns is what found_closed() reads later; it has to be taken
 * before anything else opens a file, which could land on a free standard number. The remaining
 * functions keep no state and ask the system afresh.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

#include "cli/process.h"
#include "link/path/local_path.h"

namespace vantrel {

closed_descriptors keep_standard_descriptors() {
  closed_descriptors closed;
  // Going upwards matters: with 0 and 1 both closed, 0 is filled first, so the next open lands on
  // 1.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    closed.standard[fd] = true;
    int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    // Opens take the lowest free descriptor, so this lands on FD itself.
    if (null >= 0 && null != fd) ::close(null);
  }
  return closed;
}

bool found_closed(const closed_descriptors& closed, standard_stream stream) {
  switch (stream) {
    case standard_stream::input:
      return closed.standard[STDIN_FILENO];
    case standard_stream::output:
      return closed.standard[STDOUT_FILENO];
    case standard_stream::error:
      return closed.standard[STDERR_FILENO];
    case standard_stream::none:
      break;
  }
  return false;
}

standard_stream standard_stream_named(const std::string& path) {
  switch (standard_descriptor_named(path)) {
    case STDIN_FILENO:
      return standard_stream::input;
    case STDOUT_FILENO:
      return standard_stream::output;
    case STDERR_FILENO:
      return standard_stream::error;
    default:
      return standard_stream::none;
  }
}

bool standard_streams_shared() {
  struct stat out {
  }, err{};
  // Device and inode together identify a file, so two separate opens of one file also count as
  // shared; a failed fstat counts as not shared.
  return fstat(STDOUT_FILENO, &out) == 0 && fstat(STDERR_FILENO, &err) == 0 &&
         out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

std::optional<std::error_code> close_copy_of_standard_output() {
  const int copy = ::dup(STDOUT_FILENO);
  if (copy >= 0 && ::close(copy) != 0) return std::error_code(errno, std::system_category());
  return std::nullopt;
}

}  // namespace vantrel
