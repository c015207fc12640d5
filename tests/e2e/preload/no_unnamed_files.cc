// Preloaded into a run to stand for a file system without unnamed files, as NFS or FAT: an
// open or openat with O_TMPFILE fails with EOPNOTSUPP, as there.

#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>

namespace {

using open_fn = int (*)(const char*, int, ...);
using openat_fn = int (*)(int, const char*, int, ...);

// O_TMPFILE is more than one bit: on Linux it includes O_DIRECTORY's. Comparing with the whole
// mask keeps a plain open of a folder, with O_DIRECTORY alone, from being taken for an unnamed
// file.
bool unnamed(int flags) { return (flags & O_TMPFILE) == O_TMPFILE; }

// Serves open and open64, which differ here just in SYMBOL, the function to go on to. RTLD_NEXT
// finds the definition after this library's own; a plain lookup could come back here and recurse.
int open_with(const char* symbol, const char* path, int flags, mode_t mode) {
  if (unnamed(flags)) {
    errno = EOPNOTSUPP;
    return -1;
  }
  const auto real = reinterpret_cast<open_fn>(dlsym(RTLD_NEXT, symbol));
  return real(path, flags, mode);
}

// FOLDER is handed on as given, AT_FDCWD included.
int openat_with(const char* symbol, int folder, const char* path, int flags, mode_t mode) {
  if (unnamed(flags)) {
    errno = EOPNOTSUPP;
    return -1;
  }
  const auto real = reinterpret_cast<openat_fn>(dlsym(RTLD_NEXT, symbol));
  return real(folder, path, flags, mode);
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  // A caller passes a mode only with O_CREAT or O_TMPFILE. Reading an argument that was not passed
  // is undefined, so otherwise the mode is 0.
  const mode_t mode =
      (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(rest, mode_t) : 0;
  va_end(rest);
  return open_with("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const mode_t mode =
      (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(rest, mode_t) : 0;
  va_end(rest);
  return open_with("open64", path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = (flags & O_CREAT) || unnamed(flags) ? va_arg(rest, mode_t) : 0;
  va_end(rest);
  return openat_with("openat", folder, path, flags, mode);
}

int openat64(int folder, const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = (flags & O_CREAT) || unnamed(flags) ? va_arg(rest, mode_t) : 0;
  va_end(rest);
  return openat_with("openat64", folder, path, flags, mode);
}
}
