// A Windows program under Wine on a COM port of the test's own, which leads to a
// pseudo-terminal: what it writes arrives on the master side byte for byte, what the master
// writes reaches it, and the line has the speed and framing that it set.
#include "wine/com_port.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "cases.h"
#include "sim/process.h"
#include "sim/pseudo_terminal.h"
#include "wine/line_bytes.h"

namespace vantrel::test {
namespace {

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

// The probe run in the prefix, its standard output and error into FILES' out and err.
sim::program_options probe_options(const folder& files) {
  sim::program_options options;
  options.out = files.path + "/out";
  options.err = files.path + "/err";
  options.environment = wine_environment(VANTREL_WINE_PREFIX);
  return options;
}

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
  const sim::program_options options = probe_options(files);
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

// A silent line: the program's read gives up at the port's read time-out, not before.
TEST(ComPortSilence, EndsTheReadAtItsTimeOut) {
  sim::pseudo_terminal line;
  com_port port(VANTREL_WINE, VANTREL_WINE_PREFIX, line.device());
  folder files;
  const sim::program_options options = probe_options(files);
  const pid_t probe = sim::start_program(
      {VANTREL_WINE, VANTREL_COM_PROBE, port.name(), "9600", "", "1", "500"}, options);
  const auto end = sim::wait_for_program(probe, std::chrono::seconds(30));
  EXPECT_EQ(end.status, 1);
  const std::string err = read_file(files.path + "/err");
  std::smatch waited;
  ASSERT_TRUE(std::regex_match(
      err, waited,
      std::regex("com_probe: ReadFile: 0 of 1 bytes before the time-out, after ([0-9]+) ms\r\n")))
      << err;
  EXPECT_GE(std::stoi(waited[1]), 500);
}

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
