// End-to-end tests of the console: runs of the built vantrel on a pseudo-terminal.
// What a run shows: the banner, the announcement and the progress, where each goes, and
// what the quiet and progress options change. A run with no option shows exactly what it
// always did.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "preload.h"
#include "rig.h"
#include "sim/endpoint.h"
#include "sim/portfolio.h"
#include "sim/pseudo_terminal.h"
#include "sim/session.h"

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
                R"(took the backslashes, type the name in single quotes, as in )"
                R"('C:\\DIR\\FILE.TXT'\n\+\+\+\n)"},
        {.name = "BannerComesBeforeAWarningOnOneStream",
         .portfolio_name = "C:REPORT.TXT",
         .one_stream = true,
         .out = banner +
                "vantrel: warning: 'C:REPORT.TXT' has no backslash after its drive; if the shell "
                "took the backslashes, type the name in single quotes, as in "
                "'C:\\DIR\\FILE.TXT'\nANNOUNCE+++\n"},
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
         .err = R"(vantrel: warning: 'C:\\A\\x1b\[2JB': DOS forbids '\\x1b' and '\[' in a name; )"
                R"(it keeps to letters, digits and \$&#@!%'\(\)-\{\}_`\^~\n)"
                R"(\+\nvantrel: warning: the Portfolio sent an empty file for C:\\A\\x1b\[2JB; )"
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
                           R"((, [0-9]+ B/s)?, 0:0[0-9] elapsed(, [0-9]+:[0-9]{2} left)?\x1b\[K)");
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

// Everything a terminal shows, read off its master side in a thread of its own until the
// run has ended.
class terminal_output {
 public:
  explicit terminal_output(sim::pseudo_terminal& terminal) : terminal_(terminal) {
    reader_ = std::thread([this] {
      char chunk[4096];
      for (;;) {
        const bool last = ended_;
        const ssize_t n = read(terminal_.master(), chunk, sizeof chunk);
        if (n > 0) {
          std::lock_guard hold(mutex_);
          text_.append(chunk, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EAGAIN && !last) {
          pollfd watch{terminal_.master(), POLLIN, 0};
          poll(&watch, 1, 10);
        } else {
          break;
        }
      }
    });
  }
  ~terminal_output() { end(); }
  // What it has shown so far.
  std::string so_far() {
    std::lock_guard hold(mutex_);
    return text_;
  }
  // All of it, once the run has ended.
  const std::string& end() {
    ended_ = true;
    if (reader_.joinable()) reader_.join();
    return text_;
  }

 private:
  sim::pseudo_terminal& terminal_;
  std::atomic<bool> ended_ = false;
  std::mutex mutex_;
  std::string text_;
  std::thread reader_;
};

// Gives the terminal COLUMNS, as a window that is resized does.
void set_columns(const sim::pseudo_terminal& terminal, unsigned short columns) {
  winsize size{.ws_row = 24, .ws_col = columns, .ws_xpixel = 0, .ws_ypixel = 0};
  ASSERT_EQ(ioctl(terminal.master(), TIOCSWINSZ, &size), 0);
}

struct live_case {
  std::string name;
  bool sending = false;
  std::size_t size = 0;
  std::size_t baud = 0;
  bool silent = false;         // the Portfolio never answers; the time-out is 3 s
  unsigned short columns = 0;  // of the terminal; 0 leaves it unknown
  // The terminal gets this many columns once the Portfolio has taken this many blocks.
  unsigned short resized_to = 0;
  std::size_t resized_after_blocks = 0;
};

class LiveStatusLine : public ::testing::TestWithParam<live_case> {};

// A transfer's status line made of whole fields, each in its place, and the summary.
const std::regex whole_fields(
    "[0-9]+(?: of [0-9]+ bytes?|/[0-9]+ B|/[0-9]+| bytes?| B)?"
    R"((?: \([0-9]+%\))?(?:, [0-9]+ B/s)?(?:, [0-9]+:[0-9]{2} elapsed)?(?:, [0-9]+:[0-9]{2} left)?)");
const std::regex summary_drawing(R"([0-9]+ bytes? in [0-9]+\.[0-9] s(?: \([0-9]+ B/s\))?)");
// The wait for the Portfolio's answer, in any of its forms.
const std::regex wait_drawing("(waiting for the Portfolio|waiting)(: [0-9]+ s( of [0-9]+ s)?)?");

// The status line lives while the run lasts: it is redrawn at least four times a second,
// whether bytes come or not, tells of the wait for the Portfolio, fits the terminal as it is
// now, and shows a rate only once it means something.
TEST_P(LiveStatusLine, IsRedrawnAsTheRunGoes) {
  const auto& c = GetParam();
  temp_dir drive;
  rig line;
  sim::pseudo_terminal console;
  if (c.columns) set_columns(console, c.columns);
  const std::string content = every_byte_value(c.size, 3);
  write_file(c.sending ? line.dir() / "s" : drive / "F", content);
  std::vector<std::string> args = {"-P", "-g", "F", line.dir() / "x", line.device()};
  if (c.sending) args = {"-P", "-p", line.dir() / "s", "F", line.device()};
  if (c.silent) args.insert(args.begin(), {"-t", "3"});
  std::string received;  // by the Portfolio, of a send
  std::string on_line;   // of a silent Portfolio
  sim::peer_fn peer = portfolio_peer({.folder = drive.path(), .baud = c.baud});
  if (c.silent) peer = silent_peer(on_line);
  if (c.sending) {
    peer = [&](sim::endpoint& portfolio, pid_t pid) {
      portfolio.pace(c.baud);
      portfolio.read(5);
      for (std::size_t block = 0; block * 256 < c.size; ++block) {
        if (c.resized_to && block == c.resized_after_blocks) {
          set_columns(console, c.resized_to);
          // The terminal is no run's controlling one: the signal that a resize sends to its
          // foreground group is sent here.
          kill(pid, SIGWINCH);
        }
        portfolio.write(std::string(1, ' '));
        received += portfolio.read(1 + std::min<std::size_t>(256, c.size - block * 256)).substr(1);
      }
    };
  }
  terminal_output shown(console);
  auto result = line.run(args, peer, {.err = console.device()});
  const std::string& err = shown.end();
  ASSERT_FALSE(result.hung);
  const std::vector<std::string> drawings = drawings_of(err);
  ASSERT_FALSE(drawings.empty()) << err;

  // Drawn four times a second; a machine busy with other work may run the program less often,
  // so half that is asked for, and a second for the start and the end aside.
  using seconds = std::chrono::duration<double>;
  const double run = seconds(result.elapsed).count();
  EXPECT_GE(static_cast<double>(drawings.size()), 2 * (run - 1))
      << drawings.size() << " drawings in " << run << " s: " << err;

  if (c.silent) {
    EXPECT_EQ(result.status, 3);
    // The time-out is the whole time-out, however often the line was redrawn meanwhile.
    EXPECT_GE(result.elapsed, std::chrono::seconds(3));
    // On a narrow terminal the wait says less of what it waits for.
    const std::string waiting = c.columns ? "waiting: " : "waiting for the Portfolio: ";
    for (const auto& drawing : drawings) {
      EXPECT_TRUE(std::regex_match(drawing, std::regex(waiting + "[0-3] s of 3 s"))) << drawing;
      if (c.columns) {
        EXPECT_LT(drawing.size(), c.columns) << drawing;
      }
    }
    EXPECT_NE(std::find(drawings.begin(), drawings.end(), waiting + "2 s of 3 s"), drawings.end())
        << err;
    EXPECT_TRUE(err.ends_with("\x1b[K\nvantrel: " + line.device() +
                              ": no answer from the Portfolio for 3 s after 0 bytes of the file; "
                              "is the transfer program running and waiting on the Portfolio, at "
                              "the port's speed, with the cable in?\n"))
        << err;
    expect_line_as_found(result, on_line.substr(std::min<std::size_t>(on_line.size(), 3)));
    return;
  }
  EXPECT_EQ(result.status, 0) << err;
  if (c.sending) {
    EXPECT_TRUE(received == content);
  } else {
    EXPECT_TRUE(read_file(line.dir() / "x") == content);
  }

  if (c.columns) {
    // Fitted to the width, the last column left free; after the resize, to the new one.
    // Each drawing ends at a field's end, and the times outlast the percentage and the rate:
    // at 40 columns or fewer no drawing of this transfer has room for all of them.
    const std::size_t after = (c.resized_after_blocks + 2) * 256;
    bool narrowed_again = false;
    for (const auto& drawing : drawings) {
      EXPECT_LT(drawing.size(), c.columns) << drawing;
      if (drawing.starts_with("waiting")) {
        EXPECT_TRUE(std::regex_match(drawing, wait_drawing)) << drawing;
        continue;
      }
      if (std::regex_match(drawing, summary_drawing)) continue;
      EXPECT_TRUE(std::regex_match(drawing, whole_fields)) << drawing;
      EXPECT_TRUE(drawing.ends_with(" elapsed") || drawing.ends_with(" left")) << drawing;
      EXPECT_EQ(drawing.find(" B/s"), std::string::npos) << drawing;
      const std::size_t done = std::stoul(drawing);
      if (c.resized_to && done >= after) {
        EXPECT_LT(drawing.size(), c.resized_to) << drawing;
        narrowed_again = true;
      }
    }
    if (c.resized_to) {
      EXPECT_TRUE(narrowed_again) << err;
    }
  }

  // The bytes are shown as they come, not in steps of a fixed count.
  std::set<std::size_t> counts;
  for (const auto& drawing : drawings) {
    if (std::isdigit(static_cast<unsigned char>(drawing[0]))) counts.insert(std::stoul(drawing));
  }
  EXPECT_GE(counts.size(), c.sending ? c.size / 256 / 2 : 8) << err;

  // The rate, once shown, is near the line's own from its first showing; the time left is
  // shown once it is steady.
  const double line_rate = static_cast<double>(c.baud) / 10;
  const std::regex rate(", ([0-9]+) B/s, ");
  bool rated = false, left = false;
  for (const auto& drawing : drawings) {
    std::smatch match;
    if (!std::regex_search(drawing, match, rate)) continue;
    rated = true;
    const double shown_rate = std::stod(match[1]);
    EXPECT_GE(shown_rate, 0.6 * line_rate) << drawing;
    EXPECT_LE(shown_rate, 1.3 * line_rate) << drawing;
    left = left || drawing.find(" left") != std::string::npos;
  }
  if (!c.columns) {
    EXPECT_TRUE(rated) << err;
    if (c.sending) {
      EXPECT_TRUE(left) << err;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Console, LiveStatusLine,
    ::testing::ValuesIn(std::vector<live_case>{
        {.name = "FetchAt1200Baud", .size = 500, .baud = 1200},
        {.name = "SilentPortfolioIsWaitedFor", .silent = true},
        {.name = "SendAt9600BaudHasASteadyRate", .sending = true, .size = 4096, .baud = 9600},
        {.name = "NarrowTerminalAndItsResize",
         .sending = true,
         .size = 4096,
         .baud = 9600,
         .columns = 40,
         .resized_to = 30,
         .resized_after_blocks = 10},
        {.name = "NarrowerTerminal", .sending = true, .size = 4096, .baud = 9600, .columns = 30},
        {.name = "SilentPortfolioOnANarrowTerminal", .silent = true, .columns = 30},
    }),
    case_name());

// The run waits without a byte moving: before the request, for a Portfolio still sending an
// earlier transfer to fall quiet, and after a send's last block, for it to leave the line.
struct quiet_wait_case {
  std::string name;
  bool before_request = false;  // else the last block's wait
  std::vector<std::string> limits = {};
  std::vector<int> blocked = {};
  // The last block takes longer to leave than the time-out of 1 s allows: the run fails.
  bool past_time_out = false;
  // Run with -t 0: the wait has no time-out to end it, and the line still lives.
  bool no_time_out = false;
};

class StatusLineWhileWaiting : public ::testing::TestWithParam<quiet_wait_case> {};

// The status line lives through such a wait too: it is redrawn at least four times a
// second, and says what the run waits for.
TEST_P(StatusLineWhileWaiting, IsRedrawnThroughTheWait) {
  const auto& c = GetParam();
  // How long the wait lasts.
  constexpr auto wait = 2s;
  const std::string content = every_byte_value(600, 5);
  temp_dir drive;
  write_file(drive / "F", content);
  for (int attempt = 1;; ++attempt) {
    rig line;
    sim::pseudo_terminal console;
    const std::string local = line.dir() / "x";
    std::vector<std::string> args = {"-P", "-g", "F", local, line.device()};
    run_options options{.err = console.device(), .blocked = c.blocked, .limits = c.limits};
    sim::peer_fn peer = portfolio_peer({.folder = drive.path()});
    bool kept_pace = true;
    if (c.before_request) {
      // An earlier transfer's bytes keep coming for the whole wait, then the Portfolio
      // answers the request.
      peer = [&](sim::endpoint& portfolio, pid_t) {
        const auto until = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < until) {
          portfolio.write(length_bytes(5) + "STALE");
          std::this_thread::sleep_for(20ms);
        }
        // A request heard before the end proves that the writer lost its pace.
        kept_pace = !portfolio.has_input();
        sim::portfolio drive_side({.folder = drive.path()}, std::cerr);
        drive_side.serve(portfolio);
      };
    } else {
      write_file(local, content);
      args = {"-P", "-p", local, "F", line.device()};
      if (c.past_time_out) args.insert(args.begin(), {"-t", "1"});
      options.environment = {
          preload(VANTREL_SLOW_DRAIN),
          "VANTREL_TEST_DRAIN_MS=" + std::to_string(std::chrono::milliseconds(wait).count())};
    }
    if (c.no_time_out) args.insert(args.begin(), {"-t", "0"});
    terminal_output shown(console);
    auto result = line.run(args, peer, options);
    const std::string& err = shown.end();
    ASSERT_FALSE(result.hung);
    if (!kept_pace && attempt < 5) continue;
    ASSERT_TRUE(kept_pace) << "the test's writer never kept its pace in 5 runs";
    const std::vector<std::string> drawings = drawings_of(err);
    ASSERT_FALSE(drawings.empty()) << err;
    if (c.past_time_out) {
      // Redrawn through the time-out, which still ends the wait in time.
      EXPECT_EQ(result.status, 3) << err;
      EXPECT_TRUE(err.ends_with("\x1b[K\nvantrel: " + line.device() +
                                ": the line held its output for 1 s after 512 of 600 bytes sent" +
                                restart_hint + "\n"))
          << err;
      EXPECT_GE(result.elapsed, 1s);
      EXPECT_GE(drawings.size(), 2u) << err;
      expect_line_as_found(result, "");
      break;
    }
    EXPECT_EQ(result.status, 0) << err;
    EXPECT_TRUE(read_file(c.before_request ? local : drive / "F") == content);
    EXPECT_GE(result.elapsed, wait);

    // The drawings of the wait: what it says, and at least four a second, the first and
    // the last quarter of a second aside.
    const std::regex during(
        c.before_request
            ? (c.no_time_out ? "waiting for the Portfolio to stop sending: [0-2] s"
                             : "waiting for the Portfolio to stop sending: [0-2] s of 30 s")
            : "600 of 600 bytes \\(100%\\).*");
    const auto seen = std::count_if(drawings.begin(), drawings.end(), [&](const std::string& d) {
      return std::regex_match(d, during);
    });
    EXPECT_GE(static_cast<double>(seen), 4 * (std::chrono::duration<double>(wait).count() - 0.5))
        << err;
    // It ends as the summary.
    EXPECT_TRUE(std::regex_match(drawings.back(),
                                 std::regex(R"(600 bytes in [0-9]+\.[0-9] s \([0-9]+ B/s\))")))
        << err;
    break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Console, StatusLineWhileWaiting,
    ::testing::ValuesIn(std::vector<quiet_wait_case>{
        {.name = "PortfolioStillSendingBeforeTheRequest", .before_request = true},
        {.name = "LastBlockLeaving"},
        {.name = "LastBlockLeavingWithNoTimer", .limits = {"--sigpending=0"}},
        {.name = "LastBlockLeavingWithTheTimerSignalBlocked", .blocked = {SIGRTMIN}},
        {.name = "LastBlockHeldPastTheTimeOut", .past_time_out = true},
        {.name = "LastBlockHeldPastTheTimeOutWithNoTimer",
         .limits = {"--sigpending=0"},
         .past_time_out = true},
        {.name = "PortfolioStillSendingWithNoTimeOut", .before_request = true, .no_time_out = true},
        {.name = "LastBlockLeavingWithNoTimeOut", .no_time_out = true},
        {.name = "LastBlockLeavingWithNoTimeOutAndNoTimer",
         .limits = {"--sigpending=0"},
         .no_time_out = true},
    }),
    case_name());

// How long the Portfolio keeps a run waiting before a terminal is told of it.
constexpr auto long_wait = 3s;

// Where a run's standard error goes in a test of the word told while it waits.
enum class error_stream { terminal, pipe, file };

struct long_wait_case {
  std::string name;
  std::vector<std::string> options = {};  // before the transfer's words
  error_stream err = error_stream::terminal;
  bool sending = false;
  // The Portfolio answers once the terminal shows the word (-t 0 among the options: the run
  // has no time-out); else it serves as far as
  // FIRST_BLOCK lets it, and the time-out of 5 s ends the run.
  bool answers_after_word = false;
  // With a silent end: the first block of a fetch, or of a send, goes; then nothing.
  bool first_block = false;
  // What standard error holds in the end, as a regex: "WORD" for the word, "DEV" for the
  // device.
  std::string shown;
};

class LongWait : public ::testing::TestWithParam<long_wait_case> {};

// On a terminal, a wait for the Portfolio's answer that lasts a few seconds is told once,
// on a line of its own: where it waits, how long it will, and that the transfer program must
// run at the line's speed. Nowhere else, and not once the Portfolio has answered.
TEST_P(LongWait, IsToldOnATerminalOnly) {
  const auto& c = GetParam();
  const std::string content = every_byte_value(600, 7);
  temp_dir drive;
  write_file(drive / "F", content);
  rig line;
  const std::string local = line.dir() / "x";
  if (c.sending) write_file(local, content);
  std::vector<std::string> args = c.options;
  const bool own_time_out = std::find(args.begin(), args.end(), "-t") != args.end();
  if (!c.answers_after_word && !own_time_out) args.insert(args.end(), {"-t", "5"});
  args.insert(args.end(), {"-b", "9600"});
  const std::vector<std::string> words = c.sending ? std::vector<std::string>{"-p", local, "F"}
                                                   : std::vector<std::string>{"-g", "F", local};
  args.insert(args.end(), words.begin(), words.end());
  args.push_back(line.device());

  sim::pseudo_terminal console;
  std::optional<terminal_output> shown;
  std::optional<fifo_reader> piped;
  run_options options;
  if (c.err == error_stream::terminal) {
    options.err = console.device();
    shown.emplace(console);
  } else if (c.err == error_stream::pipe) {
    options.err = line.dir() / "err";
    ASSERT_EQ(mkfifo(options.err.c_str(), 0600), 0);
    piped.emplace(options.err);
  } else {
    options.err = line.dir() / "err";
  }
  std::string how_long =
      c.answers_after_word ? "up to 30 s for the Portfolio" : "up to 5 s for the Portfolio";
  if (own_time_out && c.answers_after_word) how_long = "for the Portfolio, with no time-out";
  const std::string word = "vantrel: " + line.device() + ": waiting " + how_long +
                           "; is its transfer program running at 9600 baud\\?\n";
  sim::portfolio_options portfolio{.folder = drive.path(), .cut = {256}};
  if (c.first_block && c.sending) portfolio.quiet_after_blocks = 1;
  if (c.first_block && !c.sending) portfolio.quiet_after_bytes = 258;
  std::string on_line;
  sim::peer_fn peer = c.first_block ? portfolio_peer(portfolio) : silent_peer(on_line);
  bool word_seen = false;
  if (c.answers_after_word) {
    peer = [&](sim::endpoint& portfolio_side, pid_t) {
      const auto until = std::chrono::steady_clock::now() + 30s;
      while (!(word_seen = shown->so_far().find(": waiting ") != std::string::npos) &&
             std::chrono::steady_clock::now() < until) {
        portfolio_side.pause(10ms);
      }
      std::ostringstream log;
      sim::portfolio(portfolio, log).serve(portfolio_side);
      portfolio_side.read_until_closed();
    };
  }
  const auto result = line.run(args, peer, options);
  std::string err = result.err;
  if (shown) err = shown->end();
  if (piped) err = piped->content();
  if (c.err == error_stream::file) err = read_file(line.dir() / "err");
  ASSERT_FALSE(result.hung);
  std::string expected = c.shown;
  const auto put = [&expected](const std::string& key, const std::string& value) {
    for (std::size_t at; (at = expected.find(key)) != std::string::npos;) {
      expected.replace(at, key.size(), value);
    }
  };
  put("WORD", word);
  put("DEV", line.device());
  EXPECT_TRUE(std::regex_match(err, std::regex(expected))) << err;
  if (c.answers_after_word) {
    EXPECT_TRUE(word_seen);
    EXPECT_EQ(result.status, 0) << err;
    EXPECT_GE(result.elapsed, long_wait);
    EXPECT_TRUE(read_file(c.sending ? drive / "F" : local) == content);
  } else {
    EXPECT_EQ(result.status, 3) << err;
  }
  expect_line_as_found(result, "");
}

// What a run that waited in vain for the Portfolio ends with.
const std::string no_answer =
    "vantrel: DEV: no answer from the Portfolio for 5 s after 0 bytes of the file; is the "
    "transfer program running and waiting on the Portfolio, at the port's speed, with the "
    "cable in\\?\n";
const std::string no_answer_sending =
    "vantrel: DEV: no answer from the Portfolio for 5 s after 0 of 600 bytes sent; is the "
    "transfer program running and waiting on the Portfolio, at the port's speed, with the "
    "cable in\\?\n";

INSTANTIATE_TEST_SUITE_P(
    Console, LongWait,
    ::testing::ValuesIn(std::vector<long_wait_case>{
        // The marks start on the line after the word.
        {.name = "FetchOnATerminal", .answers_after_word = true, .shown = "WORD\\+{4}\n"},
        {.name = "NoTimeOut",
         .options = {"-t", "0"},
         .answers_after_word = true,
         .shown = "WORD\\+{4}\n"},
        {.name = "SendOnATerminal",
         .sending = true,
         .answers_after_word = true,
         .shown = "WORD\\+{3}\n"},
        {.name = "SilentPortfolioOnATerminal", .shown = "WORD" + no_answer},
        {.name = "SilentPortfolioOfASend", .sending = true, .shown = "WORD" + no_answer_sending},
        {.name = "IntoAPipe", .err = error_stream::pipe, .shown = no_answer},
        {.name = "IntoAFile", .err = error_stream::file, .shown = no_answer},
        {.name = "Quiet", .options = {"-q"}, .shown = no_answer},
        // The status line's own text tells of the wait.
        {.name = "WithAStatusLine",
         .options = {"-P"},
         .shown = "(\r[^\n]*\x1b\\[K)+\n" + no_answer},
        {.name = "TimeOutShorterThanTheWait",
         .options = {"-t", "2"},
         .shown = "vantrel: DEV: no answer from the Portfolio for 2 s after 0 bytes of the file; "
                  "is the transfer program running and waiting on the Portfolio, at the port's "
                  "speed, with the cable in\\?\n"},
        {.name = "AfterTheFirstBlock",
         .first_block = true,
         .shown = "\\+\nvantrel: DEV: no answer from the Portfolio for 5 s after 256 bytes of "
                  "the file; the Portfolio's transfer program may need restarting\n"},
        {.name = "AfterTheFirstBlockOfASend",
         .sending = true,
         .first_block = true,
         .shown = "\\+\nvantrel: DEV: no answer from the Portfolio for 5 s after 256 of 600 "
                  "bytes sent; the Portfolio's transfer program may need restarting\n"},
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

struct stopped_case {
  std::string name;
  std::vector<std::string> options = {};  // before the transfer's words
  bool sending = false;
  // The Portfolio sends the first block of the file and then nothing; the time-out is 1 s.
  bool falls_silent = false;
  // With falls_silent: the run is interrupted (SIGINT) while it waits for the next block.
  bool interrupted = false;
  // What standard error's terminal shows once it runs again ("DEV": the device).
  std::string shown;
};

class StoppedConsole : public ::testing::TestWithParam<stopped_case> {};

// Standard error's terminal is stopped (as by Ctrl-S) for the whole run: the transfer goes
// on without it, the line is given back, and only then does the kept text wait for the
// terminal, to come out whole and in order once it runs again.
TEST_P(StoppedConsole, NeverHoldsTheLine) {
  const auto& c = GetParam();
  temp_dir drive;
  rig line;
  sim::pseudo_terminal console;
  const std::string content = every_byte_value(3000, 4);
  write_file(drive / "F", content);
  write_file(line.dir() / "s", content);
  std::vector<std::string> args = c.options;
  const std::vector<std::string> words =
      c.sending ? std::vector<std::string>{"-p", line.dir() / "s", "F", line.device()}
                : std::vector<std::string>{"-g", "F", line.dir() / "x", line.device()};
  args.insert(args.end(), words.begin(), words.end());
  const termios before = settings_of(line.line().holder());
  console.hold_device_output();
  terminal_output shown(console);
  bool released = false;
  std::string shown_while_stopped;
  // Once the Portfolio is done: the line comes back while the terminal is still stopped.
  auto then_resume = [&] {
    released = within_a_while([&] { return line_given_back(line, before); });
    shown_while_stopped = shown.so_far();
    console.resume_device_output();
  };
  // Cut into blocks of 1000 bytes, so that a fetch has marks of its own to keep.
  const sim::portfolio_options portfolio{.folder = drive.path(), .cut = {1000}};
  auto peer = [&](sim::endpoint& portfolio_side, pid_t pid) {
    if (c.falls_silent) {
      portfolio_side.read(3);
      portfolio_side.write(length_bytes(1000) + content.substr(0, 1000));
      if (c.interrupted) {
        wait_until_waiting(line.line(), pid);
        kill(pid, SIGINT);
      }
    } else {
      std::ostringstream log;
      sim::portfolio(portfolio, log).serve(portfolio_side);
    }
    then_resume();
    portfolio_side.read_until_closed();
  };
  auto result = line.run(args, peer, {.err = console.device()});
  const std::string& err = shown.end();
  ASSERT_FALSE(result.hung);
  EXPECT_TRUE(released) << "the line waited for the terminal";
  EXPECT_EQ(shown_while_stopped, "");
  EXPECT_EQ(result.status, c.interrupted ? 128 + SIGINT : c.falls_silent ? 3 : 0) << err;
  std::string expected = c.shown;
  for (std::size_t at; (at = expected.find("DEV")) != std::string::npos;) {
    expected.replace(at, 3, line.device());
  }
  EXPECT_TRUE(std::regex_match(err, std::regex(expected))) << err;
  if (!c.falls_silent) {
    EXPECT_TRUE(read_file(c.sending ? drive / "F" : line.dir() / "x") == content);
  }
  expect_line_as_found(result, "");
}

INSTANTIATE_TEST_SUITE_P(
    Console, StoppedConsole,
    ::testing::ValuesIn(std::vector<stopped_case>{
        {.name = "FetchWithMarks", .shown = R"(\+{4}\n)"},
        {.name = "FetchWithProgress",
         .options = {"-P"},
         .shown = "\r" + summary_of(3000).substr(0, summary_of(3000).size() - 2) + "\x1b\\[K\n"},
        {.name = "SendWithMarks", .sending = true, .shown = R"(\+{12}\n)"},
        {.name = "FailingFetch",
         .options = {"-t", "1"},
         .falls_silent = true,
         .shown = R"(\+\nvantrel: DEV: no answer from the Portfolio for 1 s after 1000 bytes )"
                  R"(of the file; the Portfolio's transfer program may need restarting\n)"},
        // The handler writes what was kept before its message.
        {.name = "InterruptedFetch",
         .falls_silent = true,
         .interrupted = true,
         .shown = R"(\+\nvantrel: DEV: interrupted; the Portfolio's transfer program may need )"
                  R"(restarting\n)"},
    }),
    case_name());

// Sets or clears TOSTOP on the terminal PATH.
void set_tostop(const std::string& path, bool on) {
  const int terminal = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  termios settings = settings_of(terminal);
  if (on) {
    settings.c_lflag |= TOSTOP;
  } else {
    settings.c_lflag &= ~TOSTOP;
  }
  ASSERT_EQ(tcsetattr(terminal, TCSANOW, &settings), 0);
  close(terminal);
}

// A session on the terminal TERMINAL, as a shell would make: its leader in the foreground,
// WORDS run as a job in a process group of its own, with standard input IN and standard
// output and error the files OUT and ERR, or the terminal where they name it. The
// leader, which exits as the job did; JOB gets the job's pid. All is made ready before the
// fork.
pid_t start_background_job(const std::string& terminal_path, std::vector<std::string> words,
                           const std::string& in, const std::string& out, const std::string& err,
                           pid_t& job) {
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  int job_pipe[2];
  if (pipe2(job_pipe, O_CLOEXEC) != 0) return -1;
  const pid_t leader = fork();
  if (leader < 0) return -1;
  if (leader == 0) {
    setsid();
    const int terminal = open(terminal_path.c_str(), O_RDWR | O_CLOEXEC);
    if (terminal < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0) _exit(126);
    const pid_t child = fork();
    if (child == 0) {
      setpgid(0, 0);
      signal(SIGTTOU, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      const int from = in == terminal_path ? terminal : open(in.c_str(), O_RDONLY);
      const int to =
          out == terminal_path ? terminal : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int errors =
          err == terminal_path ? terminal : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (from < 0 || to < 0 || errors < 0) _exit(126);
      dup2(from, STDIN_FILENO);
      dup2(to, STDOUT_FILENO);
      dup2(errors, STDERR_FILENO);
      execv(argv[0], argv.data());
      _exit(127);
    }
    setpgid(child, child);
    (void)!write(job_pipe[1], &child, sizeof child);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }
  close(job_pipe[1]);
  job = -1;
  if (read(job_pipe[0], &job, sizeof job) != static_cast<ssize_t>(sizeof job)) job = -1;
  close(job_pipe[0]);
  return leader;
}

struct tostop_case {
  std::string name;
  // The fetched file goes to the terminal, standard output; else to a file, and standard
  // error, with the marks, is the terminal.
  bool file_on_terminal = false;
};

class BackgroundRunOnATerminalWithTostop : public ::testing::TestWithParam<tostop_case> {};

// A run in the background of a terminal with TOSTOP, which would be stopped by its first
// write there: it goes on with the transfer, and stops at most once the file is stored and
// the line given back, to write what it kept when it may.
TEST_P(BackgroundRunOnATerminalWithTostop, StopsOnlyOnceTheLineIsGivenBack) {
  const auto& c = GetParam();
  temp_dir drive;
  rig line;
  sim::pseudo_terminal console;
  // On the terminal, more than it holds.
  const std::string content = every_byte_value(c.file_on_terminal ? 300000 : 3000, 6);
  write_file(drive / "F", content);
  const std::string dest = c.file_on_terminal ? "-" : line.dir() / "x";
  const std::string out = line.dir() / "out";
  const std::string err = line.dir() / "err";
  set_tostop(console.device(), true);
  const termios before = settings_of(line.line().holder());
  terminal_output shown(console);

  std::vector<std::string> words = {VANTREL_BINARY, "-g", "F", dest, line.device()};
  if (c.file_on_terminal) words.insert(words.begin() + 1, "-q");
  pid_t job = -1;
  const pid_t leader = start_background_job(console.device(), words, "/dev/null",
                                            c.file_on_terminal ? console.device() : out,
                                            c.file_on_terminal ? err : console.device(), job);
  ASSERT_GE(leader, 0);
  ASSERT_GE(job, 0);

  const int stop = eventfd(0, EFD_CLOEXEC);
  std::atomic<bool> served = false;
  std::thread portfolio([&] {
    sim::endpoint peer(line.line(), stop, job);
    try {
      std::ostringstream log;
      sim::portfolio drive_side({.folder = drive.path(), .cut = {1000}}, log);
      drive_side.serve(peer);
      served = true;
    } catch (const sim::line_closed&) {
      // The run ended early: the checks below tell how.
    }
  });
  const bool stored = within_a_while([&] {
    std::error_code ignored;
    const bool whole = c.file_on_terminal || fs::file_size(dest, ignored) == content.size();
    return served && whole && line_given_back(line, before);
  });
  // Its first write to the terminal stops it, after all that.
  const bool stopped = within_a_while([&] { return process_state(job) == 'T'; });
  EXPECT_TRUE(stored) << "the transfer waited for the terminal";
  EXPECT_TRUE(stopped);
  EXPECT_EQ(shown.so_far(), "");
  // The terminal lets it write now, and it goes on.
  set_tostop(console.device(), false);
  kill(job, SIGCONT);
  int status = -1;
  ASSERT_EQ(waitpid(leader, &status, 0), leader);
  std::uint64_t one = 1;
  (void)!write(stop, &one, sizeof one);
  portfolio.join();
  close(stop);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  if (c.file_on_terminal) {
    EXPECT_TRUE(served);
    const std::string& on_terminal = shown.end();
    EXPECT_EQ(on_terminal.size(), content.size());
    EXPECT_TRUE(on_terminal == content);
    EXPECT_EQ(read_file(err), "");
  } else {
    EXPECT_EQ(shown.end(), marks(4));
    EXPECT_EQ(read_file(out), banner + announcement("F", dest));
    EXPECT_TRUE(read_file(dest) == content);
  }
}

INSTANTIATE_TEST_SUITE_P(Console, BackgroundRunOnATerminalWithTostop,
                         ::testing::ValuesIn(std::vector<tostop_case>{
                             {.name = "Marks"},
                             {.name = "FetchedFile", .file_on_terminal = true},
                         }),
                         case_name());

// True when process PID has the terminal DEVICE open.
bool holds_open(pid_t pid, const std::string& device) {
  struct stat line {};
  if (stat(device.c_str(), &line) != 0) return false;
  std::error_code error;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    struct stat open_file {};
    if (stat(fd.path().c_str(), &open_file) == 0 && S_ISCHR(open_file.st_mode) &&
        open_file.st_rdev == line.st_rdev) {
      return true;
    }
  }
  return false;
}

// A send from the terminal by a job in its background: its first read stops it
// ("Stopped (tty input)") before the port is opened, locked or claimed.
TEST(Console, BackgroundSendFromTheTerminalStopsBeforeThePort) {
  rig line;
  sim::pseudo_terminal console;
  const termios before = settings_of(line.line().holder());
  std::string on_line = "unset";
  const int stop = eventfd(0, EFD_CLOEXEC);
  pid_t job = -1;
  const pid_t leader =
      start_background_job(console.device(), {VANTREL_BINARY, "-p", "-", "F", line.device()},
                           console.device(), line.dir() / "out", line.dir() / "err", job);
  ASSERT_GE(leader, 0);
  ASSERT_GE(job, 0);
  std::thread portfolio([&] {
    sim::endpoint peer(line.line(), stop, job);
    try {
      on_line = peer.read_until_closed();
    } catch (const sim::line_closed&) {
      on_line = "";
    }
  });
  const bool stopped = within_a_while([&] { return process_state(job) == 'T'; });
  EXPECT_TRUE(stopped);
  EXPECT_FALSE(holds_open(job, line.device())) << "the port was opened before the source was read";
  EXPECT_TRUE(line_given_back(line, before));
  kill(job, SIGKILL);
  int status = -1;
  ASSERT_EQ(waitpid(leader, &status, 0), leader);
  std::uint64_t one = 1;
  (void)!write(stop, &one, sizeof one);
  portfolio.join();
  close(stop);
  EXPECT_EQ(on_line, "");
  EXPECT_TRUE(line_given_back(line, before));
}

}  // namespace
}  // namespace vantrel::test
