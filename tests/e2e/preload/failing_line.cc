// Preloaded into a run to make its serial line fail as a USB serial adapter's does when it is
// pulled out: once VANTREL_TEST_LINE_READ_LIMIT bytes have been read from the character device
// VANTREL_TEST_LINE_DEVICE, or VANTREL_TEST_LINE_WRITE_LIMIT bytes written to it, the device
// is gone: every later read and write on its descriptors fails with EIO, and a poll finds them
// ready with an error and a hang-up. The line's settings stay the pseudo-terminal's, so that
// the test sees whether the run put them back.

#include <dlfcn.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

using read_fn = ssize_t (*)(int, void*, size_t);
using write_fn = ssize_t (*)(int, const void*, size_t);
using poll_fn = int (*)(pollfd*, nfds_t, int);

read_fn real_read = nullptr;
write_fn real_write = nullptr;
poll_fn real_poll = nullptr;
dev_t device = 0;

// Bytes that may still pass each way; -1: no limit.
long long reads_left = -1;
long long writes_left = -1;
bool gone = false;

long long setting(const char* name) {
  const char* text = std::getenv(name);
  return text && *text ? std::atoll(text) : -1;
}

__attribute__((constructor)) void set_up() {
  real_read = reinterpret_cast<read_fn>(dlsym(RTLD_NEXT, "read"));
  real_write = reinterpret_cast<write_fn>(dlsym(RTLD_NEXT, "write"));
  real_poll = reinterpret_cast<poll_fn>(dlsym(RTLD_NEXT, "poll"));
  const char* path = std::getenv("VANTREL_TEST_LINE_DEVICE");
  struct stat info {};
  if (path && stat(path, &info) == 0 && S_ISCHR(info.st_mode)) device = info.st_rdev;
  reads_left = setting("VANTREL_TEST_LINE_READ_LIMIT");
  writes_left = setting("VANTREL_TEST_LINE_WRITE_LIMIT");
}

bool on_device(int fd) {
  struct stat info {};
  return device != 0 && fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) && info.st_rdev == device;
}

// How much of SIZE may pass on FD the way that has LEFT bytes to go: all of it off the
// device, none once the device is gone, which it is from the moment either way's limit is
// reached.
size_t passing(int fd, size_t size, long long left) {
  if (!on_device(fd)) return size;
  if (left == 0) gone = true;
  if (gone) return 0;
  return left < 0 ? size : std::min(size, static_cast<size_t>(left));
}

void count(int fd, ssize_t passed, long long& left) {
  if (passed > 0 && left > 0 && on_device(fd)) left -= passed;
}

}  // namespace

extern "C" {

ssize_t read(int fd, void* buffer, size_t size) {
  const size_t allowed = size == 0 ? 0 : passing(fd, size, reads_left);
  if (size != 0 && allowed == 0) {
    errno = EIO;
    return -1;
  }
  const ssize_t n = real_read(fd, buffer, allowed);
  count(fd, n, reads_left);
  return n;
}

ssize_t __read_chk(int fd, void* buffer, size_t size, size_t buffer_size) {
  if (size > buffer_size) std::abort();
  return read(fd, buffer, size);
}

ssize_t write(int fd, const void* buffer, size_t size) {
  const size_t allowed = size == 0 ? 0 : passing(fd, size, writes_left);
  if (size != 0 && allowed == 0) {
    errno = EIO;
    return -1;
  }
  const ssize_t n = real_write(fd, buffer, allowed);
  count(fd, n, writes_left);
  return n;
}

int poll(pollfd* fds, nfds_t count, int timeout) {
  bool device_watched = false;
  if (gone) {
    for (nfds_t i = 0; i < count; ++i) device_watched = device_watched || on_device(fds[i].fd);
  }
  if (!device_watched) return real_poll(fds, count, timeout);
  // A gone device is ready at once: what waits on it meets the error.
  const int n = real_poll(fds, count, 0);
  if (n < 0) return n;
  int ready = 0;
  for (nfds_t i = 0; i < count; ++i) {
    if (on_device(fds[i].fd)) {
      fds[i].revents = static_cast<short>((fds[i].events & (POLLIN | POLLOUT)) | POLLERR | POLLHUP);
    }
    if (fds[i].revents != 0) ++ready;
  }
  return ready;
}

int __poll_chk(pollfd* fds, nfds_t count, int timeout, size_t fds_size) {
  if (fds_size / sizeof *fds < count) std::abort();
  return poll(fds, count, timeout);
}
}
