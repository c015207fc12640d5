#ifndef VANTREL_LINK_PATH_FILE_IDENTITY_POSIX_H
#define VANTREL_LINK_PATH_FILE_IDENTITY_POSIX_H

#include <sys/stat.h>  // IWYU pragma: keep (else "struct stat" declares vantrel::stat)

#include <cstdint>

#include "link/path/file_identity.h"

namespace vantrel {

// The identity of the file whose status is INFO.
inline file_identity identity_of(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
          S_ISCHR(info.st_mode), static_cast<std::uint64_t>(info.st_rdev)};
}

}  // namespace vantrel

#endif
