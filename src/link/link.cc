#include "link/link.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "cli/exit_status.h"
#include "cli/fatal.h"
#include "cli/streams.h"

namespace vantrel {
namespace {

constexpr std::string_view in_use = "in use by another program";

[[noreturn]] void refuse(const std::string& device, std::string_view reason) {
  fatal(device, reason, exit_status::setup);
}

[[noreturn]] void refuse_with_error(const std::string& device, int error) {
  refuse(device, os_error(error));
}

// Reads on the link block until a byte arrives; the opens were made non-blocking only so as
// not to wait for carrier.
bool make_blocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// A closed standard descriptor would be taken by the device, and console text would then go
// on the line. Park /dev/null on any that is closed.
void keep_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    // Opens take the lowest free descriptor, so this lands on FD itself.
    if (null >= 0 && null != fd) ::close(null);
  }
}

}  // namespace

link_reader::~link_reader() {
  if (is_open()) close();
}

void link_reader::close() {
  line_.restore();
  in_stream::close();
}

void open_link(const std::string& device) {
  keep_standard_descriptors();
  link_in.open(device, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (!link_in.good()) {
    // A terminal that another program has claimed for itself refuses the open.
    if (link_in.error() == EBUSY) refuse(device, in_use);
    refuse_with_error(device, link_in.error());
  }

  struct stat info {};
  if (fstat(link_in.fd(), &info) != 0) refuse_with_error(device, errno);
  if (!S_ISCHR(info.st_mode)) refuse(device, "not a character device");

  if (flock(link_in.fd(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) refuse(device, in_use);
    refuse_with_error(device, errno);
  }

  restore_line_on_signals(device);
  if (isatty(link_in.fd()) && !link_in.line().set_up(link_in.fd())) {
    refuse(device, "cannot set up the line: " + os_error(errno));
  }
  if (!make_blocking(link_in.fd())) refuse_with_error(device, errno);

  // Without create or truncate: on anything but a character device they would destroy data.
  link_out.open(device, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (!link_out.good()) refuse_with_error(device, link_out.error());
  if (!make_blocking(link_out.fd())) refuse_with_error(device, errno);

  if (!link_in.line().claim_exclusive()) refuse_with_error(device, errno);
}

void close_link() {
  link_out.close();
  link_in.close();
}

void link_failed(std::string_view done) {
  std::string reason;
  if (link_out.bad()) {
    reason = os_error(link_out.error());
  } else if (link_in.bad()) {
    reason = os_error(link_in.error());
  } else {
    reason = "end of input";
  }
  reason.append(" after ").append(done);
  fatal(link_in.path(), reason, exit_status::link);
}

}  // namespace vantrel
