// In-process tests of the check that a local file is not the serial device itself, on the
// identities that the system's code fills in.
#include "link/path/file_identity.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "link/base/exit_status.h"
#include "link/base/failure.h"
#include "rig.h"

namespace vantrel {
namespace {

struct identity_case {
  std::string name;
  file_identity file;
  file_identity device;
  bool refused;
};

// A terminal's device node: on the file system /dev is, standing for the device 136:3.
constexpr file_identity terminal{
    .device = 5, .inode = 40, .character_device = true, .special_device = 0x8803};

class DeviceItself : public ::testing::TestWithParam<identity_case> {};

TEST_P(DeviceItself, IsRefusedWhateverNameItHas) {
  const auto& c = GetParam();
  const auto refused =
      test::failure_of([&] { refuse_the_device_itself("here", c.file, c.device); });
  ASSERT_EQ(refused.has_value(), c.refused);
  if (refused) {
    EXPECT_EQ(refused->object, "here");
    EXPECT_EQ(refused->reason, "is the serial device itself");
    EXPECT_EQ(refused->status, exit_status::setup);
  }
}

INSTANTIATE_TEST_SUITE_P(
    FileIdentity, DeviceItself,
    ::testing::ValuesIn(std::vector<identity_case>{
        {"SameNode", terminal, terminal, true},
        // Another node for the same device, as in a container's own /dev.
        {"OtherNodeOfTheDevice",
         {.device = 9, .inode = 7, .character_device = true, .special_device = 0x8803},
         terminal,
         true},
        {"OtherDevice",
         {.device = 5, .inode = 40, .character_device = true, .special_device = 0x8804},
         terminal,
         false},
        // A regular file whose numbers a character device's would have is not that device.
        {"FileWithTheDevicesNumbers",
         {.device = 5, .inode = 41, .character_device = false, .special_device = 0x8803},
         terminal,
         false},
        {"SameFile", {.device = 8, .inode = 12}, {.device = 8, .inode = 12}, true},
        {"OtherFileSystem", {.device = 9, .inode = 12}, {.device = 8, .inode = 12}, false},
        {"OtherFile", {.device = 8, .inode = 13}, {.device = 8, .inode = 12}, false},
    }),
    test::case_name());

}  // namespace
}  // namespace vantrel
