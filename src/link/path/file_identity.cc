/*
 * Compares two file identities and refuses the object when they match.
 */
#include "link/path/file_identity.h"

#include <memory>

#include "link/base/failure.h"

namespace vantrel {

void refuse_the_device_itself(std::string_view object, const file_identity& file,
                              const file_identity& device) {
  // Two all-zero identities compare equal here, so a caller must sort out unknown ones first.
  const bool same = file.character_device && device.character_device
                        ? file.special_device == device.special_device
                        : file.device == device.device && file.inode == device.inode;
  if (same) refuse(object, "is the serial device itself");
}

}  // namespace vantrel
