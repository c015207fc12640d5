#ifndef VANTREL_LINK_PATH_FILE_IDENTITY_H
#define VANTREL_LINK_PATH_FILE_IDENTITY_H

#include <cstdint>
#include <string_view>

namespace vantrel {

// Which file a path or an open file is, as the system's code tells it: two files are the
// same when both are one device's (a character device, the device it stands for), else when
// they have the same numbers on the same file system. All zero where it was not told.
struct file_identity {
  std::uint64_t device = 0;  // the file system's device
  std::uint64_t inode = 0;   // the file's number on it
  bool character_device = false;
  std::uint64_t special_device = 0;  // the device a character device stands for
};

// Refuses OBJECT, a local file of the run that is FILE, with the set-up status when it is
// the serial device itself, DEVICE: the same character device, or the same file. A fetch
// into the line, or a send from it, would never end.
void refuse_the_device_itself(std::string_view object, const file_identity& file,
                              const file_identity& device);

}  // namespace vantrel

#endif
