// Preloaded into a run to make the close of one file fail, as a close can on NFS or at a
// quota, where the data's write-back errors come out only then: the first close of a
// descriptor whose path holds VANTREL_TEST_FAIL_CLOSE closes it and reports EIO.

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {

int close(int fd) {
  using close_fn = int (*)(int);
  static const close_fn real = reinterpret_cast<close_fn>(dlsym(RTLD_NEXT, "close"));
  static const char* pattern = std::getenv("VANTREL_TEST_FAIL_CLOSE");
  static bool failed = false;
  bool fail = false;
  if (pattern && *pattern && !failed) {
    char link[64];
    char path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n > 0) {
      path[n] = '\0';
      fail = std::strstr(path, pattern) != nullptr;
    }
  }
  const int result = real(fd);
  if (!fail || result != 0) return result;
  failed = true;
  errno = EIO;
  return -1;
}
}
