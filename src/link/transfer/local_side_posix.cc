#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "link/base/failure.h"
#include "link/base/message.h"
#include "link/line/serial_port_posix.h"
#include "link/line/streams_posix.h"
#include "link/path/file_identity.h"
#include "link/path/file_identity_posix.h"
#include "link/path/local_target_posix.h"
#include "link/store/destination.h"
#include "link/store/destination_posix.h"
#include "link/store/local_open_posix.h"
#include "link/stream/channel_stream.h"
#include "link/stream/fd_stream_posix.h"
#include "link/transfer/local_side.h"

namespace vantrel {
namespace {

// True when the file described by INFO is read at its writer's pace.
bool read_at_writers_pace(const struct stat& info) {
  return S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode) || S_ISCHR(info.st_mode);
}

// The descriptor of the run's own that SOURCE names and that cannot be opened anew, a
// socket: -1 when it names none.
int own_socket_named(const std::string& source) {
  const int fd = own_descriptor_named(source);
  struct stat info {};
  return fd >= 0 && fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode) ? fd : -1;
}

// Opens SOURCE on local_file: "-" and a socket of the run's own are read through a copy of
// its descriptor.
void open_source(const std::string& source) {
  const int own = source == "-" ? STDIN_FILENO : own_socket_named(source);
  if (own >= 0) {
    const int fd = fcntl(own, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) refuse(local_file.path(), os_error(errno));
    local_file.adopt(fd, source);
  } else {
    open_for_reading(local_file, source);
  }
  if (!local_file.good()) refuse(local_file.path(), os_error(local_file.error()));
}

// Refuses the open local_file when it is the serial device, whose status is DEVICE.
void refuse_the_device(const struct stat& device) {
  struct stat file {};
  if (fstat(local_file.fd(), &file) == 0)
    refuse_the_device_itself(local_file.path(), identity_of(file), identity_of(device));
}

}  // namespace

channel_stream& local_stream() { return local_file; }

std::string local_writer_gone_quiet() { return writer_gone_quiet(local_file); }

bool read_at_writers_pace(const std::string& source) {
  struct stat info {};
  const bool found =
      source == "-" ? fstat(STDIN_FILENO, &info) == 0 : ::stat(source.c_str(), &info) == 0;
  return found && read_at_writers_pace(info);
}

void open_source_apart_from(const std::string& source, const std::string& device) {
  struct stat line {};
  const bool line_known = ::stat(device.c_str(), &line) == 0;
  open_source(source);
  if (line_known) refuse_the_device(line);
}

void open_source_apart_from_line(const std::string& source) {
  open_source(source);
  struct stat device {};
  if (fstat(link_port.input_fd(), &device) == 0) refuse_the_device(device);
}

std::optional<std::uintmax_t> local_file_size() {
  struct stat info {};
  if (fstat(local_file.fd(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<std::uintmax_t>(info.st_size);
}

std::unique_ptr<destination> open_fetch_destination(const std::string& path, bool keep_existing) {
  struct stat device {};
  fstat(link_port.input_fd(), &device);
  return open_destination(path, identity_of(device), local_file, keep_existing);
}

}  // namespace vantrel
