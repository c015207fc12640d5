#ifndef VANTREL_LINK_LOCAL_TARGET_H
#define VANTREL_LINK_LOCAL_TARGET_H

#include <string>

namespace vantrel {

// What a destination path leads to once its symbolic links are followed.
struct local_target {
  // The file itself: a link stays a link, and its target gets the file.
  std::string path;
  // A descriptor of this process that the path names (/dev/stdout, /dev/fd/N,
  // /proc/self/fd/N), duplicated; -1 when it names none.
  int own_descriptor = -1;
  // The path leads into the process file system: a file there is not one to replace.
  bool through_proc = false;
};

// Follows PATH's links as the kernel's protected_symlinks and protected_regular rules would:
// a link, or an existing file, in a sticky, world-writable folder is refused (a failure with
// the set-up status) unless the user or the folder's owner owns it.
local_target resolve_destination(const std::string& path);

// The folder that holds PATH.
std::string folder_of(const std::string& path);

}  // namespace vantrel

#endif
