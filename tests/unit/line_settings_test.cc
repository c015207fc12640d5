// In-process tests of the line's settings: the speed table, the quiet window at each speed,
// and a restore that puts back exactly what was there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "link/line/line_settings_posix.h"
#include "link/platform/speed_posix.h"
#include "link/signal/interrupt.h"
#include "rig.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

// A pseudo-terminal of the test's own; the slave side is the line.
class pty_line {
 public:
  // A constructor cannot use ASSERT, so a failed step records a failure and leaves slave_ at -1.
  // fd() then returns -1, and the tests stop at their first asserted call on it.
  pty_line() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[64] = {};
    // The order counts: the slave cannot be opened until unlockpt() has run on the master.
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        ptsname_r(master_, name, sizeof name) != 0) {
      ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
      return;
    }
    // O_NOCTTY keeps the line from becoming the test's controlling terminal, whose hangup would
    // send SIGHUP when the master closes.
    slave_ = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(slave_, 0);
  }
  ~pty_line() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  int fd() const { return slave_; }

 private:
  // Held open but not read or written here: closing the master hangs up the slave, and termios
  // calls on it would then fail.
  int master_ = -1;
  int slave_ = -1;
};

struct speed_case {
  std::string name;
  unsigned long baud;
  // Empty where termios has no such speed; the test then ends after the lookup, and quiet is not
  // looked at.
  std::optional<speed_t> speed;
  // How long the line must stay silent: 20 characters of 11 bits up to 9600 baud, more than
  // a USB adapter holds bytes back; 10 above it, never under 3 ms.
  std::chrono::milliseconds quiet;
};

class LineSpeed : public ::testing::TestWithParam<speed_case> {};

TEST_P(LineSpeed, HasItsTermiosSpeedAndQuietWindow) {
  const auto& c = GetParam();
  EXPECT_EQ(speed_for_baud(c.baud), c.speed);
  if (!c.speed) return;
  pty_line line;
  interrupt::scope interrupts;
  // Declared after the line, so destroyed before it, while the descriptor is still open.
  line_settings settings;
  ASSERT_TRUE(settings.set_up(line.fd(), c.baud)) << std::strerror(errno);
  termios now{};
  ASSERT_EQ(tcgetattr(line.fd(), &now), 0);
  EXPECT_EQ(cfgetospeed(&now), *c.speed);
  EXPECT_EQ(settings.quiet_window(), c.quiet);
  EXPECT_TRUE(settings.restore(1s));
}

// Windows round up to whole milliseconds. At 300 baud, 20 * 11 = 220 bits take 733.3 ms, so 734;
// at 9600, 22.9 gives 23. At 19200 only 110 bits count, 5.7 ms, so 6; at 115200 they take under 1
// ms, and the floor of 3 applies.
INSTANTIATE_TEST_SUITE_P(LineSettings, LineSpeed,
                         ::testing::ValuesIn(std::vector<speed_case>{
                             {"B50", 50, B50, 4400ms},
                             {"B110", 110, B110, 2000ms},
                             {"B300", 300, B300, 734ms},
                             {"B1200", 1200, B1200, 184ms},
                             {"B2400", 2400, B2400, 92ms},
                             {"B4800", 4800, B4800, 46ms},
                             {"B9600", 9600, B9600, 23ms},
                             {"B19200", 19200, B19200, 6ms},
                             {"B38400", 38400, B38400, 3ms},
                             {"B115200", 115200, B115200, 3ms},
                             {"B4000000", 4000000, B4000000, 3ms},
                             {"NotATermiosSpeed", 12345, std::nullopt, 0ms},
                             {"Zero", 0, std::nullopt, 0ms},
                         }),
                         test::case_name());

// A speed that the system's lines cannot run at fails the set-up and leaves the line's own.
TEST(LineSettings, SetUpFailsForABaudTheSystemHasNot) {
  pty_line line;
  termios before{};
  ASSERT_EQ(tcgetattr(line.fd(), &before), 0);
  interrupt::scope interrupts;
  line_settings settings;
  // Cleared so that the EINVAL below can only come from set_up(), not from an earlier call.
  errno = 0;
  EXPECT_FALSE(settings.set_up(line.fd(), 12345));
  EXPECT_EQ(errno, EINVAL);
  termios after{};
  ASSERT_EQ(tcgetattr(line.fd(), &after), 0);
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
  EXPECT_EQ(after.c_lflag, before.c_lflag);
}

TEST(LineSettings, QuietWindowWithoutALineIsThatOf9600Baud) {
  line_settings settings;
  EXPECT_EQ(settings.quiet_window(), 23ms);
}

TEST(LineSettings, RestorePutsBackEveryFieldAsItWas) {
  pty_line line;
  termios before{};
  ASSERT_EQ(tcgetattr(line.fd(), &before), 0);
  // Turns on modes that set_up() must clear, and a speed other than its 9600, so that a restore
  // that did nothing would be noticed.
  before.c_lflag |= ECHO | ICANON;
  before.c_iflag |= IXON | ICRNL;
  before.c_cflag |= CRTSCTS;
  cfsetispeed(&before, B2400);
  cfsetospeed(&before, B2400);
  ASSERT_EQ(tcsetattr(line.fd(), TCSANOW, &before), 0);
  // Read back, since tcsetattr() succeeds even if only some of the changes were made: the restore
  // is measured against what the terminal really took.
  ASSERT_EQ(tcgetattr(line.fd(), &before), 0);

  interrupt::scope interrupts;
  line_settings settings;
  ASSERT_TRUE(settings.set_up(line.fd(), 9600));
  termios raw{};
  ASSERT_EQ(tcgetattr(line.fd(), &raw), 0);
  EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG), 0u);
  EXPECT_EQ(raw.c_iflag & (IXON | ICRNL), 0u);
  // CSIZE is a field of several bits, so it is masked and compared whole; testing for CS8's bits
  // alone would not show the intent.
  EXPECT_EQ(raw.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_TRUE(settings.hardware_flow_control());
  ASSERT_TRUE(settings.restore(1s));

  termios after{};
  ASSERT_EQ(tcgetattr(line.fd(), &after), 0);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  // On Linux these flags also carry the output speed, so B2400 must be back as well as CRTSCTS.
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc), 0);
  EXPECT_EQ(cfgetispeed(&after), cfgetispeed(&before));
}

}  // namespace
}  // namespace vantrel
