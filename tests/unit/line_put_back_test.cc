// In-process tests of putting a line back as found: on a pseudo-terminal of the test's own,
// the settings come back, what waited to be read is gone, and only the run's own claim is
// released.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "link/signal/line_put_back_posix.h"

namespace vantrel {
namespace {

struct put_back_case {
  std::string name;
  line_waiting_dropped dropped;
  bool claimed_by_the_run;
};

class LinePutBack : public ::testing::TestWithParam<put_back_case> {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[64] = {};
    ASSERT_TRUE(master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0 &&
                ptsname_r(master_, name, sizeof name) == 0)
        << std::strerror(errno);
    line_ = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(line_, 0) << std::strerror(errno);
  }
  void TearDown() override {
    if (line_ >= 0) close(line_);
    if (master_ >= 0) close(master_);
  }

  int master_ = -1;
  int line_ = -1;
};

TEST_P(LinePutBack, GivesTheSettingsBackAndDropsTheInput) {
  const put_back_case& c = GetParam();
  termios found{};
  ASSERT_EQ(tcgetattr(line_, &found), 0);
  termios raw = found;
  cfmakeraw(&raw);
  ASSERT_EQ(tcsetattr(line_, TCSANOW, &raw), 0);
  ASSERT_EQ(ioctl(line_, TIOCEXCL), 0);
  // Bytes from the other end wait to be read.
  ASSERT_EQ(write(master_, "xyz", 3), 3);
  pollfd readable{line_, POLLIN, 0};
  ASSERT_EQ(poll(&readable, 1, 30'000), 1);

  put_line_back({.fd = line_, .settings = &found, .claimed = c.claimed_by_the_run}, c.dropped);

  termios now{};
  ASSERT_EQ(tcgetattr(line_, &now), 0);
  EXPECT_EQ(now.c_iflag, found.c_iflag);
  EXPECT_EQ(now.c_oflag, found.c_oflag);
  EXPECT_EQ(now.c_lflag, found.c_lflag);
  EXPECT_EQ(now.c_cflag, found.c_cflag);
  int claimed = -1;
  ASSERT_EQ(ioctl(line_, TIOCGEXCL, &claimed), 0);
  // A claim that the run does not hold is another program's: it stays.
  EXPECT_EQ(claimed != 0, !c.claimed_by_the_run);
  // Raw again, whatever waited would be there to read at once.
  ASSERT_EQ(tcsetattr(line_, TCSANOW, &raw), 0);
  char byte = 0;
  EXPECT_EQ(read(line_, &byte, 1), -1) << "the input was not dropped";
  EXPECT_EQ(errno, EAGAIN);
}

INSTANTIATE_TEST_SUITE_P(LinePutBack, LinePutBack,
                         ::testing::ValuesIn(std::vector<put_back_case>{
                             {"RunsOwnEndWithItsClaim", line_waiting_dropped::input, true},
                             {"SignalWithItsClaim", line_waiting_dropped::input_and_output, true},
                             {"SignalWithAnotherProgramsClaim",
                              line_waiting_dropped::input_and_output, false},
                         }),
                         [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace vantrel
