// Preloaded into a run to stand for a system whose rename takes no flags: renameat2 fails
// with the errno number in VANTREL_TEST_RENAME_ERROR, EINVAL when it is unset, as on NFS
// (EINVAL) or on a kernel that has no such call (ENOSYS).

#include <cerrno>
#include <cstdlib>

extern "C" {

int renameat2(int, const char*, int, const char*, unsigned int) {
  const char* error = std::getenv("VANTREL_TEST_RENAME_ERROR");
  errno = error && *error ? std::atoi(error) : EINVAL;
  return -1;
}
}
