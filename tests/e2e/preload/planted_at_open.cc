// Preloaded into a run to change what stands at a path in the instant after the run looked at
// it: the open (open, openat) of a path whose last part is that of VANTREL_TEST_PLANT_AT
// does first, once, what VANTREL_TEST_PLANT says:
//   link:TARGET  puts a symbolic link to TARGET at VANTREL_TEST_PLANT_AT;
//   file:TEXT    makes a file there holding TEXT;
//   swap:FILE    nothing yet; once the descriptor that this open made the file on is closed,
//                FILE is renamed over VANTREL_TEST_PLANT_AT, as another program's file.
// Every other call goes ahead as it would.

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char* plant_at() { return std::getenv("VANTREL_TEST_PLANT_AT"); }

bool planted = false;
// The descriptor made on the path, for swap.
int made_fd = -1;

const char* last_part(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

bool names_the_path(const char* name) {
  const char* at = plant_at();
  return at && *at && std::strcmp(last_part(name), last_part(at)) == 0;
}

// What the plant asks for, before the open of the path.
void plant() {
  const char* what = std::getenv("VANTREL_TEST_PLANT");
  if (planted || !what) return;
  planted = true;
  if (std::strncmp(what, "link:", 5) == 0) {
    symlink(what + 5, plant_at());
  } else if (std::strncmp(what, "file:", 5) == 0) {
    if (FILE* file = std::fopen(plant_at(), "w")) {
      std::fputs(what + 5, file);
      std::fclose(file);
    }
  }
}

bool swapping() {
  const char* what = std::getenv("VANTREL_TEST_PLANT");
  return what && std::strncmp(what, "swap:", 5) == 0;
}

// The open's result FD: remembered when it made the file that a swap replaces.
int opened(int fd, int flags) {
  if (fd >= 0 && (flags & O_CREAT) != 0 && swapping() && made_fd < 0) made_fd = fd;
  return fd;
}

}  // namespace

extern "C" {

int openat(int folder, const char* name, int flags, ...) {
  mode_t mode = 0;
  if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
    va_list rest;
    va_start(rest, flags);
    mode = static_cast<mode_t>(va_arg(rest, int));
    va_end(rest);
  }
  using openat_fn = int (*)(int, const char*, int, ...);
  static const auto next = reinterpret_cast<openat_fn>(dlsym(RTLD_NEXT, "openat"));
  const bool ours = names_the_path(name);
  if (ours) plant();
  const int fd = next(folder, name, flags, mode);
  return ours ? opened(fd, flags) : fd;
}

int openat64(int folder, const char* name, int flags, ...) {
  mode_t mode = 0;
  if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
    va_list rest;
    va_start(rest, flags);
    mode = static_cast<mode_t>(va_arg(rest, int));
    va_end(rest);
  }
  return openat(folder, name, flags, mode);
}

int open(const char* name, int flags, ...) {
  mode_t mode = 0;
  if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
    va_list rest;
    va_start(rest, flags);
    mode = static_cast<mode_t>(va_arg(rest, int));
    va_end(rest);
  }
  return openat(AT_FDCWD, name, flags, mode);
}

int open64(const char* name, int flags, ...) {
  mode_t mode = 0;
  if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
    va_list rest;
    va_start(rest, flags);
    mode = static_cast<mode_t>(va_arg(rest, int));
    va_end(rest);
  }
  return openat(AT_FDCWD, name, flags, mode);
}

int close(int fd) {
  using close_fn = int (*)(int);
  static const auto next = reinterpret_cast<close_fn>(dlsym(RTLD_NEXT, "close"));
  const int result = next(fd);
  if (fd == made_fd) {
    made_fd = -1;
    rename(std::getenv("VANTREL_TEST_PLANT") + 5, plant_at());
  }
  return result;
}
}
