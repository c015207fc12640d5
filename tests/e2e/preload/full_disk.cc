// Preloaded into a run to stand for a file system that is full even for the blocks a file
// already has, as a copy-on-write one (btrfs, say) can be: every write to a file whose path
// begins with one of the ':'-separated folders of VANTREL_TEST_FULL_DISK fails with ENOSPC.

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// True when the file on FD lies in one of the full folders.
bool on_full_disk(int fd) {
  static const char* folders = std::getenv("VANTREL_TEST_FULL_DISK");
  if (!folders || !*folders) return false;
  char link[64];
  char path[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return false;
  path[n] = '\0';
  for (const char* at = folders; *at;) {
    const char* end = std::strchr(at, ':');
    const std::size_t length = end ? static_cast<std::size_t>(end - at) : std::strlen(at);
    if (length > 0 && std::strncmp(path, at, length) == 0) return true;
    at += length + (end ? 1 : 0);
  }
  return false;
}

template <class Fn>
Fn real(const char* symbol) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, symbol));
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* data, size_t size) {
  static const auto next = real<ssize_t (*)(int, const void*, size_t)>("write");
  if (size > 0 && on_full_disk(fd)) {
    errno = ENOSPC;
    return -1;
  }
  return next(fd, data, size);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t at) {
  static const auto next = real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  if (size > 0 && on_full_disk(fd)) {
    errno = ENOSPC;
    return -1;
  }
  return next(fd, data, size, at);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off64_t at) {
  static const auto next = real<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
  if (size > 0 && on_full_disk(fd)) {
    errno = ENOSPC;
    return -1;
  }
  return next(fd, data, size, at);
}
}
