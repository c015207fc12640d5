#ifndef VANTREL_LINK_PATH_LOCAL_TARGET_POSIX_H
#define VANTREL_LINK_PATH_LOCAL_TARGET_POSIX_H

#include <sys/stat.h>  // IWYU pragma: keep (else "struct stat" declares vantrel::stat)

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

// The number of this process's descriptor that PATH names ("-" names standard output), or
// -1: the fetched file then goes through it, and the console keeps off it.
int standard_descriptor_named(const std::string& path);

// The number of this process's descriptor that PATH names once its links are followed
// (/dev/stdin, /dev/fd/N, or another name of its table of descriptors), or -1.
int own_descriptor_named(const std::string& path);

// The standard descriptors that were closed when the run began. The run parks /dev/null on
// each, so that nothing else lands there; a path that names one names no file of the user's.
struct closed_descriptors {
  bool standard[3] = {false, false, false};
};

// Refuses PATH, the run's local file (the file to send when SOURCE, else the destination),
// with the set-up status when it names a standard descriptor in CLOSED: "-" (standard input
// for a source, standard output for a destination), /dev/stdin, /dev/fd/N, or any other
// name of this process's table of descriptors that the platform knows, directly or through
// links.
void refuse_closed_descriptor(const std::string& path, bool source,
                              const closed_descriptors& closed);

// Where a fetched file goes: PATH itself, or in a folder PATH, the file named after the last
// part of the Portfolio's NAME (after its last '\\', '/' or ':'). Refuses a NAME with no
// such part, and a PATH that is a link planted by another user in a sticky, world-writable
// folder, before it is taken for a folder.
std::string file_for(const std::string& path, const std::string& name);

// Refuses OBJECT, a local file of the run whose status is FILE, with the set-up status when
// it is the serial device itself, whose status is DEVICE: the same character device, or the
// same file. A fetch into the line, or a send from it, would never end.
void refuse_the_device_itself(std::string_view object, const struct stat& file,
                              const struct stat& device);

// The folder that holds PATH.
std::string folder_of(const std::string& path);

// START followed by six letters or digits that are hard to guess, as mkstemp makes: the
// name of a new file beside the user's.
std::string fresh_name(std::string_view start);
// How many fresh names a store tries before it gives up on a folder where each is taken.
inline constexpr int max_name_tries = 100;

}  // namespace vantrel

#endif
