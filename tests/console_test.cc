// What a run shows: the banner, the announcement and the progress, where each goes, and
// what the quiet and progress options change. A run with no option shows exactly what it
// always did.

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <thread>

#include "rig.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A summary such as "70000 bytes in 0.0 s (123456 B/s)".
std::string summary_of(std::size_t bytes) {
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes") +
         R"( in [0-9]+\.[0-9] s \([0-9]+ B/s\)\n)";
}

struct text_case {
  std::string name;
  std::vector<std::string> options = {};  // before "-g NAME DEST DEV"
  std::string portfolio_name = "F";
  std::string dest = "x";  // in the rig's folder; "-" is standard output
  bool fails = false;      // the Portfolio hangs up mid-answer
  // Standard output and error go into one pipe, as with 2>&1; "out" is what comes through.
  bool one_stream = false;
  // Standard output and error are one regular file, as with >f 2>&1; "out" is its content.
  bool one_file = false;
  // What standard output and standard error must match ("ANNOUNCE": the announcement,
  // "CONTENT": the file, "DEV": the device).
  std::string out = "";
  std::string err = "";
};

class ConsoleText : public ::testing::TestWithParam<text_case> {};

TEST_P(ConsoleText, GoesWhereItShould) {
  const auto& c = GetParam();
  temp_dir drive;
  const std::string content = every_byte_value(70000, 9);
  write_file(drive / "F", content);
  write_file(drive / "REPORT.TXT", content);
  rig line;
  const std::string dest =
      c.dest.starts_with("-") || c.dest.starts_with("/") ? c.dest : line.dir() / c.dest;
  std::vector<std::string> args = c.options;
  for (const auto& word : {std::string("-g"), c.portfolio_name, dest, line.device()}) {
    args.push_back(word);
  }
  sim::portfolio_options portfolio{.folder = drive.path()};
  if (c.fails) portfolio.hang_up_after_bytes = 1000;
  std::optional<fifo_reader> both;
  run_options options;
  if (c.one_stream) {
    options.out = options.err = line.dir() / "both";
    both.emplace(options.out);
  }
  if (c.one_file) options.out = options.err = line.dir() / "f";
  auto result = line.run(args, portfolio_peer(portfolio), options);
  if (both) result.out = both->content();
  if (c.one_file) result.out = read_file(line.dir() / "f");
  ASSERT_FALSE(result.hung);
  EXPECT_EQ(result.status, c.fails ? 3 : 0) << result.err;
  auto expand = [&](std::string text) {
    for (auto [key, value] :
         {std::pair<std::string, std::string>{"ANNOUNCE", announcement(c.portfolio_name, dest)},
          {"DEV", line.device()}}) {
      for (std::size_t at; (at = text.find(key)) != std::string::npos;) {
        text.replace(at, key.size(), value);
      }
    }
    return text;
  };
  if (c.out == "CONTENT") {
    EXPECT_TRUE(result.out == content) << result.out.size() << " bytes on standard output";
  } else {
    EXPECT_EQ(result.out, expand(c.out));
  }
  if (c.err == "CONTENT") {
    EXPECT_TRUE(result.err == content) << result.err.size() << " bytes on standard error";
  } else {
    EXPECT_TRUE(std::regex_match(result.err, std::regex(expand(c.err)))) << result.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Console, ConsoleText,
    ::testing::ValuesIn(std::vector<text_case>{
        {.name = "NoOptionAsAlways", .out = banner + "ANNOUNCE", .err = R"(\+\+\+\n)"},
        {.name = "NoOptionFailing",
         .fails = true,
         .out = banner + "ANNOUNCE",
         .err = "vantrel: DEV: (end of input|Input/output error) after 998 bytes of the file" +
                restart_hint + "\n"},
        {.name = "Quiet", .options = {"-q"}, .out = "", .err = ""},
        {.name = "QuietStillReportsAFailure",
         .options = {"--quiet"},
         .fails = true,
         .out = "",
         .err = "vantrel: DEV: (end of input|Input/output error) after 998 bytes of the file" +
                restart_hint + "\n"},
        {.name = "ProgressWithoutATerminalGivesTheSummary",
         .options = {"-P"},
         .out = banner + "ANNOUNCE",
         .err = summary_of(70000)},
        {.name = "ProgressFailingEndsWithTheMessage",
         .options = {"--progress"},
         .fails = true,
         .out = banner + "ANNOUNCE",
         .err = "vantrel: DEV: (end of input|Input/output error) after 998 bytes of the file" +
                restart_hint + "\n"},
        {.name = "QuietWinsOverProgress", .options = {"-q", "-P"}, .out = "", .err = ""},
        {.name = "DashMovesTheTextToStandardError",
         .dest = "-",
         .out = "CONTENT",
         .err = banner + "ANNOUNCE" + R"(\+\+\+\n)"},
        {.name = "DashQuietGivesTheFileAlone", .options = {"-q"}, .dest = "-", .out = "CONTENT"},
        {.name = "StandardErrorCarriesTheFileWithoutMarks",
         .dest = "/dev/stderr",
         .out = banner + "ANNOUNCE",
         .err = "CONTENT"},
        {.name = "DriveWithoutBackslashIsWarnedOf",
         .portfolio_name = "C:REPORT.TXT",
         .out = banner + "ANNOUNCE",
         .err = "vantrel: warning: 'C:REPORT.TXT' has no backslash after its drive; if the shell "
                R"(took one, quote the name, as in 'C:\\REPORT.TXT'\n\+\+\+\n)"},
        {.name = "BannerComesBeforeAWarningOnOneStream",
         .portfolio_name = "C:REPORT.TXT",
         .one_stream = true,
         .out = banner +
                "vantrel: warning: 'C:REPORT.TXT' has no backslash after its drive; if the shell "
                "took one, quote the name, as in 'C:\\REPORT.TXT'\nANNOUNCE+++\n"},
        // With both streams one file, that file is the fetched one: nothing else goes there.
        {.name = "DashIntoOneStreamGivesTheFileAlone",
         .dest = "-",
         .one_stream = true,
         .out = "CONTENT"},
        {.name = "DashIntoOneFileGivesTheFileAlone",
         .dest = "-",
         .one_file = true,
         .out = "CONTENT"},
        {.name = "DashIntoOneStreamGivesNoWarning",
         .portfolio_name = "C:REPORT.TXT",
         .dest = "-",
         .one_stream = true,
         .out = "CONTENT"},
        // A name the Portfolio lacks: the warning shows its escape byte escaped, the
        // announcement shows it as given.
        {.name = "EscapeByteInANameIsShownEscaped",
         .portfolio_name = "C:\\A\x1b[2JB",
         .out = banner + "ANNOUNCE",
         .err = R"(\+\nvantrel: warning: the Portfolio sent an empty file for C:\\A\\x1b\[2JB; )"
                R"(is the name right\?\n)"},
        {.name = "DriveWithBackslashIsNot",
         .portfolio_name = "C:\\REPORT.TXT",
         .out = banner + "ANNOUNCE",
         .err = R"(\+\+\+\n)"},
    }),
    case_name());

struct terminal_case {
  std::string name;
  bool sending = false;
  // Standard error's terminal is stopped (as by Ctrl-S) until the file is whole.
  bool stopped = false;
};

class ProgressOnATerminal : public ::testing::TestWithParam<terminal_case> {};

// Waits until CONDITION holds, for at most a wide margin; false if it never did.
bool within_a_while(const std::function<bool()>& condition) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// On a terminal the progress is one status line, redrawn in place, that ends as the summary.
// A terminal that takes no output holds up nothing: the line is served in its own time, and
// the drawings that could not go are skipped.
TEST_P(ProgressOnATerminal, RedrawsOneLine) {
  const auto& c = GetParam();
  temp_dir drive;
  rig line;
  sim::pseudo_terminal console;  // standard error's terminal
  const std::size_t blocks = 8;
  const std::size_t size = c.sending ? blocks * 256 : blocks * 1000;
  const std::string content = every_byte_value(size, 5);
  if (c.sending) write_file(line.dir() / "s", content);
  if (c.stopped) console.hold_device_output();
  std::string err;
  std::atomic<bool> ended = false;
  // Reads what the terminal shows until the run has ended and all of it is read.
  std::thread reader([&] {
    char chunk[4096];
    for (;;) {
      const bool last = ended;
      const ssize_t n = read(console.master(), chunk, sizeof chunk);
      if (n > 0) {
        err.append(chunk, static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EAGAIN && !last) {
        // Wakes when the run writes, or to see whether it has ended.
        pollfd watch{console.master(), POLLIN, 0};
        poll(&watch, 1, 10);
      } else {
        break;
      }
    }
  });
  std::string received;  // by the Portfolio, of a send
  bool line_held_up = false;
  bool stored_while_stopped = false;
  std::vector<std::string> args = {"-P", "-g", "F", line.dir() / "x", line.device()};
  if (c.sending) args = {"-P", "-p", line.dir() / "s", "F", line.device()};
  auto result = line.run(
      args,
      [&](sim::endpoint& peer, pid_t) {
        peer.read(c.sending ? 5 : 3);
        // Eight blocks over about 1.2 s: the line is redrawn meanwhile.
        for (std::size_t i = 0; i < blocks; ++i) {
          if (c.sending) {
            peer.write(" ");
            received += peer.read(1 + 256).substr(1);
          } else {
            peer.write(length_bytes(1000) + content.substr(i * 1000, 1000));
            // The run takes the block while its terminal is stopped.
            if (c.stopped && !within_a_while([&] { return !line.line().device_has_input(); })) {
              line_held_up = true;
            }
          }
          std::this_thread::sleep_for(150ms);
        }
        if (!c.sending) peer.write(length_bytes(0));
        if (c.stopped) {
          stored_while_stopped = within_a_while([&] {
            std::error_code ignored;
            return fs::file_size(line.dir() / "x", ignored) == size;
          });
          // The summary waits for the terminal.
          console.resume_device_output();
        }
      },
      {.err = console.device()});
  ended = true;
  reader.join();
  EXPECT_EQ(result.status, 0);
  EXPECT_FALSE(line_held_up) << "the line waited for the terminal";
  if (c.stopped) {
    EXPECT_TRUE(stored_while_stopped) << "the file waited for the terminal";
  }
  if (c.sending) {
    EXPECT_TRUE(received == content);
  } else {
    EXPECT_TRUE(read_file(line.dir() / "x") == content);
  }
  // A send knows its total, and so what is left.
  const std::string drawn =
      c.sending ? " of " + std::to_string(size) + R"( bytes \([0-9]+%\))" : std::string(" bytes");
  // Each drawing goes back to the line's start and erases what was left of the one before.
  const std::regex drawing("\r([0-9]+)" + drawn +
                           R"(, [0-9]+ B/s, 0:0[0-9] elapsed(, [0-9]+:[0-9]{2} left)?\x1b\[K)");
  if (!c.stopped) {
    EXPECT_TRUE(std::regex_search(err, drawing)) << err;
  }
  EXPECT_TRUE(std::regex_search(
      err,
      std::regex("\r" + summary_of(size).substr(0, summary_of(size).size() - 2) + "\x1b\\[K\n$")))
      << err;
  EXPECT_EQ(err.find('+'), std::string::npos);
  if (c.sending) {
    // A drawing in the middle of a send tells how much of the file has gone.
    const std::regex share("\r([0-9]+) of [0-9]+ bytes \\(([0-9]+)%\\)");
    bool midway = false;
    for (std::sregex_iterator at(err.begin(), err.end(), share), none; at != none; ++at) {
      const std::size_t done = std::stoul((*at)[1]);
      EXPECT_EQ(std::stoul((*at)[2]), done * 100 / size) << (*at)[0];
      midway = midway || (done > 0 && done < size);
    }
    EXPECT_TRUE(midway) << err;
  }
}

INSTANTIATE_TEST_SUITE_P(Console, ProgressOnATerminal,
                         ::testing::ValuesIn(std::vector<terminal_case>{
                             {.name = "Fetch"},
                             {.name = "Send", .sending = true},
                             {.name = "FetchWithTheTerminalStopped", .stopped = true},
                         }),
                         case_name());

TEST(Console, SendFromStandardInput) {
  temp_dir drive;
  rig line;
  const std::string content = every_byte_value(1000, 12);
  write_file(line.dir() / "in", content);
  auto result = line.run({"-p", "-", "UP.BIN", line.device()},
                         portfolio_peer({.folder = drive.path()}), {.in = line.dir() / "in"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, banner + sending_announcement("-", "UP.BIN"));
  EXPECT_EQ(result.err, marks(4));
  EXPECT_TRUE(read_file(drive / "UP.BIN") == content);
}

TEST(Console, SendFromStandardInputTooLargeIsRefused) {
  rig line;
  write_file(line.dir() / "in", std::string(65536, 'x'));
  std::string on_line;
  auto result = line.run({"-p", "-", "UP.BIN", line.device()}, silent_peer(on_line),
                         {.in = line.dir() / "in"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "vantrel: standard input: larger than 65535 bytes, too large to send\n");
  EXPECT_EQ(on_line, "");
}

TEST(Console, ProgressOfASendShowsTheTotal) {
  temp_dir drive;
  rig line;
  write_file(line.dir() / "s", every_byte_value(600, 2));
  auto result = line.run({"-P", "-p", line.dir() / "s", "S", line.device()},
                         portfolio_peer({.folder = drive.path()}));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(std::regex_match(result.err, std::regex(summary_of(600)))) << result.err;
}

}  // namespace
}  // namespace vantrel::test
