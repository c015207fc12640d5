// A Windows program under Wine on a COM port of the test's own, which leads to a
// pseudo-terminal: what it writes arrives on the master side byte for byte, what the master
// writes reaches it, and the line has the speed and framing that it set.
#include "wine/com_port.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "cases.h"
#include "sim/process.h"
#include "sim/pseudo_terminal.h"

namespace vantrel::test {
namespace {

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    text += digits[byte / 16];
    text += digits[byte % 16];
  }
  return text;
}

// COUNT bytes from FD, or what came before DEADLINE.
std::string read_bytes(int fd, std::size_t count, std::chrono::steady_clock::time_point deadline) {
  std::string bytes;
  while (bytes.size() < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) throw std::system_error(errno, std::generic_category(), "poll");
    if (ready == 0) break;
    char chunk[4096];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  return bytes;
}

void write_bytes(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(errno, std::generic_category(), "write");
    done += static_cast<std::size_t>(n);
  }
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct folder {
  folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-wine-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
      throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path = pattern;
  }
  folder(const folder&) = delete;
  folder& operator=(const folder&) = delete;
  ~folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

struct speed_case {
  std::string name;
  unsigned baud;
  speed_t speed;
};

class ComPort : public ::testing::TestWithParam<speed_case> {};

TEST_P(ComPort, CarriesEveryByteBothWaysAtTheSpeedTheProgramSet) {
  // The system's default mode, so that the raw line is the program's own doing.
  sim::pseudo_terminal line(false);
  com_port port(VANTREL_WINE, VANTREL_WINE_PREFIX, line.device());
  const std::string to_host = every_byte_value(512, 1);
  const std::string to_windows = every_byte_value(512, 2);
  folder files;
  sim::program_options options;
  options.out = files.path + "/out";
  options.err = files.path + "/err";
  options.environment = wine_environment(VANTREL_WINE_PREFIX);
  const auto started = std::chrono::steady_clock::now();
  const pid_t probe = sim::start_program(
      {VANTREL_WINE, VANTREL_COM_PROBE, port.name(), std::to_string(GetParam().baud), hex(to_host),
       std::to_string(to_windows.size()), "20000"},
      options);

  const auto deadline = started + std::chrono::seconds(30);
  const std::string got = read_bytes(line.master(), to_host.size(), deadline);
  // The settings while the program holds the port: it has set them before it wrote.
  termios settings{};
  ASSERT_EQ(tcgetattr(line.master(), &settings), 0);
  write_bytes(line.master(), to_windows);
  const auto end = sim::wait_for_program(probe, std::chrono::seconds(30), started);

  EXPECT_EQ(hex(got), hex(to_host));
  EXPECT_EQ(cfgetospeed(&settings), GetParam().speed);
  EXPECT_EQ(cfgetispeed(&settings), GetParam().speed);
  EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(settings.c_cflag & (PARENB | CSTOPB), 0u);
  EXPECT_EQ(settings.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_EQ(end.status, 0) << read_file(files.path + "/err");
  // Its standard output is in text mode: the line ends in CR LF.
  EXPECT_EQ(read_file(files.path + "/out"), hex(to_windows) + "\r\n");
  RecordProperty(
      "elapsed_ms",
      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(end.elapsed).count()));
}

INSTANTIATE_TEST_SUITE_P(Wine, ComPort,
                         ::testing::ValuesIn(std::vector<speed_case>{
                             {"At9600", 9600, B9600},
                             {"At115200", 115200, B115200},
                         }),
                         case_name());

// Tests in parallel share the prefix: each holds a number of its own, from 5 on, until it ends.
TEST(ComPortClaim, IsTheTestsOwnUntilItEnds) {
  sim::pseudo_terminal line;
  auto first = std::make_unique<com_port>(VANTREL_WINE, VANTREL_WINE_PREFIX, line.device());
  const com_port second(VANTREL_WINE, VANTREL_WINE_PREFIX, line.device());
  EXPECT_GE(first->number(), 5);
  EXPECT_GE(second.number(), 5);
  EXPECT_NE(first->number(), second.number());
  const int freed = first->number();
  first.reset();
  // The lowest free number: the one let go, unless a test running beside took it meanwhile.
  const com_port third(VANTREL_WINE, VANTREL_WINE_PREFIX, line.device());
  EXPECT_NE(third.number(), second.number());
  EXPECT_LE(third.number(), std::max(freed, second.number()) + 1);
}

}  // namespace
}  // namespace vantrel::test
