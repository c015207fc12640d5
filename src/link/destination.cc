#include "link/destination.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "link/exit_status.h"
#include "link/failure.h"
#include "link/link.h"
#include "link/local_open.h"
#include "link/local_target.h"
#include "link/overwriting_file.h"
#include "link/replacing_file.h"

namespace vantrel {
void destination::cannot_store(const std::string& reason, std::size_t received) const {
  fail(path_, reason + " after " + byte_count(received) + " of the file", exit_status::store);
}

std::unique_ptr<destination> open_destination(const std::string& path, const struct stat& device,
                                              fd_stream& file, interrupt_cleanup& cleanup) {
  if (path.empty()) refuse(path, os_error(ENOENT));
  local_target target = resolve_destination(path);
  if (target.own_descriptor >= 0) {
    file.adopt(target.own_descriptor, path);
    struct stat info {};
    if (fstat(file.fd(), &info) == 0 && same_file(info, device)) {
      refuse(path, "is the serial device itself");
    }
    return std::make_unique<overwriting_file>(path, target.path, file, false, false);
  }

  struct stat info {};
  const bool existed = stat(target.path.c_str(), &info) == 0;
  if (!existed && errno != ENOENT) refuse(path, os_error(errno));
  if (existed && same_file(info, device)) refuse(path, "is the serial device itself");
  if (!existed) {
    int error = 0;
    auto replacing = replacing_file::make(path, target.path, nullptr, file, cleanup, error);
    if (!replacing) refuse(path, os_error(error));
    return replacing;
  }

  // Tells whether the file may be written, without changing it.
  const int fd = open_for_writing(target.path, path, file.timeout());
  const bool regular = S_ISREG(info.st_mode) && !target.through_proc;
  const bool holds_data = regular && info.st_size > 0;
  // Every name of a file with several links is to see the new content: it is written in
  // place, as is a file in a folder where no new file can be made.
  if (regular && info.st_nlink == 1) {
    int error = 0;
    auto replacing = replacing_file::make(path, target.path, &info, file, cleanup, error);
    if (replacing) {
      ::close(fd);
      return replacing;
    }
  }
  file.adopt(fd, path);
  return std::make_unique<overwriting_file>(path, target.path, file, regular, holds_data);
}

}  // namespace vantrel
