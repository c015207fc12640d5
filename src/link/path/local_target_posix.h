#ifndef VANTREL_LINK_PATH_LOCAL_TARGET_POSIX_H
#define VANTREL_LINK_PATH_LOCAL_TARGET_POSIX_H

#include <string>
#include <string_view>
#include <utility>

namespace vantrel {

// A folder opened once, as the store's every later step works relative to it: a folder that
// is moved away, or swapped for a link, meanwhile changes nothing outside the one opened.
class local_folder {
 public:
  local_folder() = default;
  // Takes over FD, opened on the folder that PATH named.
  local_folder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  // The folder PATH, opened; not open, with errno set, when it cannot be.
  static local_folder open(const std::string& path);
  ~local_folder();
  local_folder(local_folder&& other) noexcept;
  local_folder& operator=(local_folder&& other) noexcept;
  local_folder(const local_folder&) = delete;
  local_folder& operator=(const local_folder&) = delete;

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // A second descriptor of the same opened folder; not open, with errno set, when the
  // process has no descriptor left.
  local_folder duplicate() const;
  // The path of NAME in the folder for a message: as the user's path named it, or, once that
  // leads elsewhere, where the folder is now.
  std::string shown_path(const std::string& name) const;

 private:
  int fd_ = -1;
  std::string path_;
};

// What a destination path leads to once its symbolic links are followed.
struct local_target {
  // The file itself: a link stays a link, and its target gets the file.
  std::string path;
  // The folder that holds it, opened, and its name there; no folder for a descriptor of this
  // process's.
  local_folder folder;
  std::string name;
  // A descriptor of this process that the path names (/dev/stdout, /dev/fd/N, or another
  // name of its table of descriptors that the platform knows), duplicated; -1 when it
  // names none.
  int own_descriptor = -1;
  // The number of that descriptor in this process.
  int own_number = -1;
  // The path leads into the process file system: a file there is not one to replace.
  bool through_proc = false;
};

// Follows PATH's links as the kernel's protected_symlinks and protected_regular rules would:
// a link, or an existing file, in a sticky, world-writable folder is refused (a failure with
// the set-up status) unless the user or the folder's owner owns it; so is such a link in the
// place of any folder on the way. Each link is read in its folder, opened once; so is the last
// folder. Refuses a path whose folder cannot be opened, and one that can name no file (its
// last part empty, "." or "..").
local_target resolve_destination(const std::string& path);

// Follows the links of PATH, a file to read, as resolve_destination does, refusing a link
// planted by another user with the same words; a file is read wherever it stands. The folder
// is not open where the path cannot be followed: its open by the path tells why.
local_target resolve_source(const std::string& path);

// The number of this process's descriptor that PATH names once its links are followed
// (/dev/stdin, /dev/fd/N, or another name of its table of descriptors), or -1.
int own_descriptor_named(const std::string& path);

// The folder that holds PATH.
std::string folder_of(const std::string& path);

// START followed by six letters or digits that are hard to guess, as mkstemp makes: the
// name of a new file beside the user's.
std::string fresh_name(std::string_view start);
// How many fresh names a store tries before it gives up on a folder where each is taken.
inline constexpr int max_name_tries = 100;

}  // namespace vantrel

#endif
