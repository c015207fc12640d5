// The console cases of the Windows build's in-process tests, run under Wine on a
// pseudo-terminal: there Wine makes the program a console of the terminal, which it cannot do
// without a display when its standard streams are pipes, as under ctest.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "sim/process.h"
#include "sim/pseudo_terminal.h"
#include "wine/com_port.h"

namespace vantrel {
namespace {

using std::chrono::seconds;

// Reads what comes on MASTER until every program has closed the terminal, or DEADLINE.
std::string read_until_closed(int master, std::chrono::steady_clock::time_point deadline) {
  std::string text;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{master, POLLIN, 0};
    if (poll(&ready, 1, 100) < 0 && errno != EINTR) break;
    if ((ready.revents & (POLLIN | POLLHUP)) == 0) continue;
    char buffer[4096];
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the device side is closed by all
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

TEST(WineConsole, TerminalCasesPassOnAConsoleOfAPseudoTerminal) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "vantrel-console-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr)
      << std::error_code(errno, std::generic_category()).message();
  const std::filesystem::path folder = pattern;
  // Seen from Wine through its drive Z:, the machine's root: gtest takes a path without a
  // drive letter as relative to the current folder.
  const std::string report = (folder / "report.xml").string();
  sim::pseudo_terminal terminal(false);
  winsize size{};
  size.ws_row = 30;
  size.ws_col = 80;
  ASSERT_EQ(ioctl(terminal.master(), TIOCSWINSZ, &size), 0);
  sim::program_options options;
  options.in = options.out = options.err = terminal.device();
  options.own_session = true;
  options.terminal = terminal.device();
  options.environment = test::wine_environment(VANTREL_WINE_PREFIX);
  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = sim::start_program(
      {VANTREL_WINE, VANTREL_UNIT_TESTS, "--gtest_color=no",
       "--gtest_filter=TerminalWin32.*Console*", "--gtest_output=xml:Z:" + report},
      options);
  terminal.release_holder();
  const std::string shown = read_until_closed(terminal.master(), started + seconds(60));
  const auto end = sim::wait_for_program(pid, seconds(60), started);
  std::ifstream in(report);
  const std::string xml{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  EXPECT_EQ(end.status, 0) << shown;
  EXPECT_NE(xml.find("tests=\"1\" failures=\"0\" disabled=\"0\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("result=\"completed\""), std::string::npos) << xml;
  EXPECT_EQ(xml.find("<skipped"), std::string::npos) << xml;
}

}  // namespace
}  // namespace vantrel
