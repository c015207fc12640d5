// End-to-end tests of the options: runs of the built vantrel on a pseudo-terminal.
// Options before the mode word: help, version, time-out and line speed, and what a bad one
// gets.

#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "rig.h"
#include "sim/endpoint.h"
#include "sim/process.h"
#include "sim/pseudo_terminal.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

// OPTIONS, then a fetch of N into the rig's "dest" on its line.
std::vector<std::string> fetch_after(std::vector<std::string> options, rig& line) {
  for (const std::string& a :
       {std::string("-g"), std::string("N"), line.dir() / "dest", line.device()}) {
    options.push_back(a);
  }
  return options;
}

struct info_case {
  std::string name;
  std::vector<std::string> args;
  bool help;  // the help text; otherwise the version
};

class InformationOption : public ::testing::TestWithParam<info_case> {};

TEST_P(InformationOption, PrintsOnStandardOutputAndSucceeds) {
  rig line;
  std::string on_line;
  auto result = line.run(GetParam().args, silent_peer(on_line));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(on_line, "");
  if (GetParam().help) {
    EXPECT_TRUE(result.out.starts_with("Usage: vantrel [OPTION]... -g NAME DEST DEVICE\n"))
        << result.out;
    EXPECT_TRUE(result.out.ends_with("See vantrel(1).\n")) << result.out;
    for (const char* option : {"--timeout", "--speed", "--text", "--quiet", "--progress", "--trace",
                               "--clear-claim", "--list", "--help", "--version", "(default: 30)",
                               "at most 65535 bytes", "DOS keeps 8.3 names"}) {
      EXPECT_NE(result.out.find(option), std::string::npos) << option;
    }
  } else {
    EXPECT_EQ(result.out, banner);
  }
}

INSTANTIATE_TEST_SUITE_P(Options, InformationOption,
                         ::testing::ValuesIn(std::vector<info_case>{
                             {"ShortHelp", {"-h"}, true},
                             {"LongHelp", {"--help"}, true},
                             {"HelpAfterAnotherOption", {"-t", "5", "--help", "-g"}, true},
                             {"ShortVersion", {"-V"}, false},
                             {"LongVersion", {"--version"}, false},
                         }),
                         case_name());

// The list is this machine's; each line names a device, and nothing goes wrong.
TEST(Options, ListNamesSerialPortsOnly) {
  rig line;
  auto result = line.run({"--list"});
  EXPECT_EQ(result.status, 0);
  std::istringstream lines(result.out);
  for (std::string port; std::getline(lines, port);) {
    EXPECT_TRUE(port.starts_with("/dev/tty") || port.starts_with("/dev/serial/by-id/")) << port;
  }
  EXPECT_TRUE(result.err == "" || result.err == "vantrel: no serial ports found\n") << result.err;
}

// With no port to show there is no text to lose: a closed standard output is no error.
TEST(Options, EmptyListToAClosedOutputIsNoWriteError) {
  skip_unless_platform(tty_descriptions);
  private_tmpfs ttys("/sys/class/tty", "1m");
  if (!ttys.mounted()) GTEST_SKIP() << "no sysfs of the test's own here: " << ttys.reason();
  // The stable names of this machine's ports, where it has any, are hidden as well.
  std::optional<private_tmpfs> by_id;
  if (fs::exists("/dev/serial")) {
    by_id.emplace("/dev/serial", "1m");
    if (!by_id->mounted()) GTEST_SKIP() << "no /dev/serial of the test's own: " << by_id->reason();
  }
  rig line;
  auto result = line.run({"--list"}, {}, {.closed = {STDOUT_FILENO}});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "vantrel: no serial ports found\n");
}

struct full_output_case {
  std::string name;
  std::vector<std::string> args;
  bool lists_ports = false;
  bool closed = false;    // standard output closed rather than on /dev/full
  bool transfer = false;  // a fetch, its banner on standard output ("DEST", "DEV": the rig's)
};

class InformationOnAFullDevice : public ::testing::TestWithParam<full_output_case> {};

// Standard output on /dev/full, or closed, takes none of the text: the run says so and
// fails, as GNU tools do, instead of ending with 0 and nothing shown.
TEST_P(InformationOnAFullDevice, FailsWithTheWriteError) {
  // The list shows this machine's ports, which may be none: a sysfs of the test's own,
  // seen by this process and the run only, holds one.
  std::optional<private_tmpfs> ttys;
  if (GetParam().lists_ports) {
    ttys.emplace("/sys/class/tty", "1m");
    if (!ttys->mounted()) GTEST_SKIP() << "no sysfs of the test's own here: " << ttys->reason();
    fs::create_directories("/sys/class/tty/ttyS0");
    write_file("/sys/class/tty/ttyS0/type", "4\n");
  }

  rig line;
  const std::vector<std::string> args =
      substituted(GetParam().args, {{"DEV", line.device()}, {"DEST", line.dir() / "x"}});
  if (!GetParam().transfer) {
    auto shown = line.run(args);
    ASSERT_EQ(shown.status, 0) << shown.err;
    ASSERT_NE(shown.out, "");
  }
  std::string on_line;
  run_options where{.out = "/dev/full"};
  if (GetParam().closed) where = {.closed = {STDOUT_FILENO}};
  auto result = line.run(args, silent_peer(on_line), where);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            std::string("vantrel: write error: ") +
                (GetParam().closed ? "Bad file descriptor" : "No space left on device") + "\n");
  EXPECT_EQ(on_line, "");
  EXPECT_FALSE(fs::exists(line.dir() / "x"));
}

INSTANTIATE_TEST_SUITE_P(Options, InformationOnAFullDevice,
                         ::testing::ValuesIn(std::vector<full_output_case>{
                             {"Help", {"--help"}},
                             {"Version", {"--version"}},
                             {"List", {"--list"}, true},
                             {"HelpToClosedOutput", {"--help"}, false, true},
                             {"VersionToClosedOutput", {"--version"}, false, true},
                             {"ListToClosedOutput", {"--list"}, true, true},
                             // Nothing goes on the line once the banner is lost.
                             {"FetchBanner", {"-g", "N", "DEST", "DEV"}, false, false, true},
                         }),
                         case_name());

struct gone_reader_case {
  std::string name;
  std::vector<std::string> args;
  bool lists_ports = false;
};

class InformationToAReaderThatHasGone : public ::testing::TestWithParam<gone_reader_case> {};

// A pipe whose reader has gone, as with "vantrel --version | true", wanted none of the text:
// no write error, and the status of success.
TEST_P(InformationToAReaderThatHasGone, SucceedsSilently) {
  std::optional<private_tmpfs> ttys;
  if (GetParam().lists_ports) {
    ttys.emplace("/sys/class/tty", "1m");
    if (!ttys->mounted()) GTEST_SKIP() << "no sysfs of the test's own here: " << ttys->reason();
    fs::create_directories("/sys/class/tty/ttyS0");
    write_file("/sys/class/tty/ttyS0/type", "4\n");
  }
  rig line;
  // Opens its end and closes it again at once, before the text comes.
  fifo_reader gone(line.dir() / "out", 0);
  std::string on_line;
  auto result = line.run(GetParam().args, silent_peer(on_line), {.out = line.dir() / "out"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(on_line, "");
}

INSTANTIATE_TEST_SUITE_P(Options, InformationToAReaderThatHasGone,
                         ::testing::ValuesIn(std::vector<gone_reader_case>{
                             {"Help", {"--help"}},
                             {"Version", {"--version"}},
                             {"List", {"--list"}, true},
                         }),
                         case_name());

struct bad_case {
  std::string name;
  std::vector<std::string> options;  // before "-g N DEST DEV"
  std::string message;
};

class BadOption : public ::testing::TestWithParam<bad_case> {};

// One line with the reason and where to read more, no usage text.
TEST_P(BadOption, IsReportedInOneLineAndNothingOpened) {
  rig line;
  std::vector<std::string> args = fetch_after(GetParam().options, line);
  std::string on_line;
  auto result = line.run(args, silent_peer(on_line));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "vantrel: " + GetParam().message + see_help);
  EXPECT_EQ(on_line, "");
  EXPECT_FALSE(fs::exists(line.dir() / "dest"));
  ASSERT_TRUE(result.settings_before && result.settings_after);
  EXPECT_TRUE(same_settings(*result.settings_before, *result.settings_after));
}

INSTANTIATE_TEST_SUITE_P(
    Options, BadOption,
    ::testing::ValuesIn(std::vector<bad_case>{
        {"TimeOutWord", {"-t", "soon"}, "bad time-out 'soon'" + timeout_range},
        {"TimeOutNegative", {"-t", "-1"}, "bad time-out '-1'" + timeout_range},
        {"TimeOutFraction", {"--timeout=1.5"}, "bad time-out '1.5'" + timeout_range},
        {"TimeOutEmpty", {"--timeout="}, "bad time-out ''" + timeout_range},
        {"TimeOutSign", {"--timeout", "+5"}, "bad time-out '+5'" + timeout_range},
        {"TimeOutTooLong",
         {"-t", "99999999999999999999"},
         "bad time-out '99999999999999999999'" + timeout_range},
        {"TimeOutTakesTheModeWord", {"-t"}, "bad time-out '-g'" + timeout_range},
        {"SpeedUnknownToTermios", {"-b", "12345"}, "bad speed '12345'" + valid_speeds},
        {"SpeedZero", {"--speed=0"}, "bad speed '0'" + valid_speeds},
        {"SpeedWord", {"--speed", "fast"}, "bad speed 'fast'" + valid_speeds},
        {"UnknownShort", {"-x"}, "-x: unknown option"},
        {"UnknownLong", {"--verbose"}, "--verbose: unknown option"},
        {"ModeWordInUpperCase", {"-G"}, "-G: unknown option (did you mean -g?)"},
        {"ModeWordWithMore", {"-gx"}, "-gx: unknown option '-x'"},
        {"VersionBeforeAnUnknownOption", {"-V", "-x"}, "-x: unknown option"},
        {"HelpBeforeABadTimeOut", {"--help", "-t", "soon"}, "bad time-out 'soon'" + timeout_range},
        {"ListInAWordWithAnUnknownLetter", {"-lx"}, "-lx: unknown option '-x'"},
        {"PicocomsBaud", {"--baud=9600"}, "--baud=9600: unknown option (did you mean --speed?)"},
        {"TiosBaudrate",
         {"--baudrate", "9600"},
         "--baudrate: unknown option (did you mean --speed?)"},
        {"MistypedTimeOut",
         {"--timeuot=5"},
         "--timeuot=5: unknown option (did you mean --timeout?)"},
        {"AbbreviationOfTwo", {"--t=5"}, "--t=5: ambiguous: --timeout, --text or --trace"},
        {"ValueNotTaken", {"--quiet=yes"}, "option '--quiet' takes no value"},
        {"BothModes", {"-p"}, "-g and -p cannot both be given"},
    }),
    case_name());

// Runs ARGS ("DEV" stands for the line) in HERE while the Portfolio serves DRIVE: EXTRA is
// what it read after the request it served, "unserved" while it served none.
run_result run_between(const temp_dir& drive, const temp_dir& here,
                       const std::vector<std::string>& args, std::string& extra) {
  rig line;
  extra = "unserved";
  return line.run(substituted(args, {{"DEV", line.device()}}),
                  portfolio_peer({.folder = drive.path()}, &extra),
                  {.folder = here.path().string()});
}

struct dash_name_case {
  std::string name;
  std::vector<std::string> args;  // "DEV" stands for the line
  bool send;
  std::string local;         // the local file, in the run's current folder
  std::string remote;        // the Portfolio's file, in its drive
  std::string refused = "";  // the reason; empty: the file moves
};

class NameBeginningWithADash : public ::testing::TestWithParam<dash_name_case> {};

// A local file whose name begins with '-' is refused as a whole word of unknown options,
// whatever letters it holds, and moves once it stands after "--".
TEST_P(NameBeginningWithADash, IsRefusedBeforeTheEndOfOptionsAndMovesAfterIt) {
  const auto& c = GetParam();
  temp_dir drive, here;
  write_file(drive / "VENDORS.TXT", "vendors\n");
  write_file(drive / "LIST.TXT", "list\n");
  write_file(here / "-hello.txt", "hello\n");
  const std::string drive_before = folder_state(drive.path().string());
  const std::string here_before = folder_state(here.path().string());
  std::string extra;
  auto result = run_between(drive, here, c.args, extra);
  if (!c.refused.empty()) {
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "vantrel: " + c.refused + dash_hint + see_help);
    EXPECT_EQ(extra, "unserved");
    EXPECT_EQ(folder_state(drive.path().string()), drive_before);
    EXPECT_EQ(folder_state(here.path().string()), here_before);
    return;
  }
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read_file(here / c.local), read_file(drive / c.remote));
  EXPECT_EQ(read_file(c.send ? drive / c.remote : here / c.local), c.send ? "hello\n"
                                                                   : c.remote == "LIST.TXT"
                                                                       ? "list\n"
                                                                       : "vendors\n");
  expect_line_as_found(result, extra);
}

INSTANTIATE_TEST_SUITE_P(Options, NameBeginningWithADash,
                         ::testing::ValuesIn(std::vector<dash_name_case>{
                             {"VersionLetter",
                              {"-g", "C:\\VENDORS.TXT", "-Vendors.txt", "DEV"},
                              false,
                              "-Vendors.txt",
                              "VENDORS.TXT",
                              "-Vendors.txt: unknown option '-e'"},
                             {"ListLetter",
                              {"-g", "C:\\LIST.TXT", "-list.txt", "DEV"},
                              false,
                              "-list.txt",
                              "LIST.TXT",
                              "-list.txt: unknown option '-i'"},
                             {"HelpLetter",
                              {"-p", "-hello.txt", "C:\\H", "DEV"},
                              true,
                              "-hello.txt",
                              "H",
                              "-hello.txt: unknown option '-e'"},
                             {"VersionLetterAfterTheEndOfOptions",
                              {"-g", "C:\\VENDORS.TXT", "--", "-Vendors.txt", "DEV"},
                              false,
                              "-Vendors.txt",
                              "VENDORS.TXT"},
                             {"ListLetterAfterTheEndOfOptions",
                              {"-g", "C:\\LIST.TXT", "--", "-list.txt", "DEV"},
                              false,
                              "-list.txt",
                              "LIST.TXT"},
                             {"HelpLetterAfterTheEndOfOptions",
                              {"-p", "--", "-hello.txt", "C:\\H", "DEV"},
                              true,
                              "-hello.txt",
                              "H"},
                         }),
                         case_name());

TEST(Options, MissingValueAtTheEnd) {
  rig line;
  auto result = line.run({"--speed"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "vantrel: option '--speed' needs a value" + see_help);
}

struct timeout_case {
  std::string name;
  std::vector<std::string> options;
};

class TimeOutSpelling : public ::testing::TestWithParam<timeout_case> {};

TEST_P(TimeOutSpelling, SetsTheTimeOut) {
  rig line;
  std::vector<std::string> args = fetch_after(GetParam().options, line);
  auto result = line.run(args, [&](sim::endpoint& peer, pid_t) { peer.read_until_closed(); });
  EXPECT_EQ(result.status, 3);
  EXPECT_TRUE(result.err.starts_with("vantrel: " + line.device() +
                                     ": no answer from the Portfolio for 1 s after 0 bytes"))
      << result.err;
}

INSTANTIATE_TEST_SUITE_P(Options, TimeOutSpelling,
                         ::testing::ValuesIn(std::vector<timeout_case>{
                             {"Short", {"-t", "1"}},
                             {"LongApart", {"--timeout", "1"}},
                             {"LongJoined", {"--timeout=1"}},
                             {"LastOneCounts", {"-t", "7", "-t", "1", "--"}},
                         }),
                         case_name());

struct speed_case {
  std::string name;
  std::vector<std::string> options;
  speed_t during;
};

class Speed : public ::testing::TestWithParam<speed_case> {};

TEST_P(Speed, HoldsDuringTheRunAndThePortsOwnComesBack) {
  rig line(false);
  termios own{};
  ASSERT_EQ(tcgetattr(line.line().holder(), &own), 0);
  cfsetispeed(&own, B9600);
  cfsetospeed(&own, B9600);
  ASSERT_EQ(tcsetattr(line.line().holder(), TCSANOW, &own), 0);
  std::vector<std::string> args = fetch_after(GetParam().options, line);
  termios during{};
  auto result = line.run(args, [&](sim::endpoint& peer, pid_t) {
    peer.read(3);
    tcgetattr(line.line().holder(), &during);
    peer.write(length_bytes(2) + "ok" + length_bytes(0));
  });
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read_file(line.dir() / "dest"), "ok");
  EXPECT_EQ(cfgetispeed(&during), GetParam().during);
  EXPECT_EQ(cfgetospeed(&during), GetParam().during);
  ASSERT_TRUE(result.settings_after);
  EXPECT_EQ(cfgetospeed(&*result.settings_after), static_cast<speed_t>(B9600));
  EXPECT_TRUE(same_settings(*result.settings_before, *result.settings_after));
}

INSTANTIATE_TEST_SUITE_P(Options, Speed,
                         ::testing::ValuesIn(std::vector<speed_case>{
                             {"PortsOwnWithout", {}, B9600},
                             {"Short", {"-b", "115200"}, B115200},
                             {"LongJoined", {"--speed=19200"}, B19200},
                             {"LongApartThenEnd", {"--speed", "2400", "--"}, B2400},
                         }),
                         case_name());

}  // namespace
}  // namespace vantrel::test

namespace vantrel::test {
namespace {

struct wrong_name_case {
  std::string name;
  std::vector<std::string> args;                   // "DEV" stands for the device
  std::vector<std::string> local;                  // files in the run's folder beforehand
  int status;                                      // 1: refused before the line is opened
  std::string err;                                 // exact; for status 0 after the marks
  std::string stored = "";                         // the local file a fetch makes, and its content
  std::optional<std::string> sent = std::nullopt;  // what a send leaves on the drive as NOTES.TXT
};

class WrongName : public ::testing::TestWithParam<wrong_name_case> {};

// Words that look swapped are refused before the line is opened, with the order to give; a
// name the Portfolio does not have gives the empty file and a warning; the same words in the
// right order go through untouched.
TEST_P(WrongName, IsCaughtAndTheRightOrderIsNot) {
  const auto& c = GetParam();
  temp_dir drive, here;
  write_file(drive / "NOTES.TXT", "on the Portfolio\n");
  for (const auto& file : c.local) write_file(here / file, "mine\n");
  const std::string drive_before = folder_state(drive.path().string());
  const std::string here_before = folder_state(here.path().string());
  std::string extra;
  auto result = run_between(drive, here, c.args, extra);
  ASSERT_FALSE(result.hung);
  EXPECT_EQ(result.status, c.status) << result.err;
  if (c.status != 0) {
    EXPECT_EQ(result.out, banner);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(extra, "unserved");
    EXPECT_EQ(folder_state(drive.path().string()), drive_before);
    EXPECT_EQ(folder_state(here.path().string()), here_before);
    expect_line_as_found(result, "");
    return;
  }
  EXPECT_EQ(extra, "");
  EXPECT_EQ(result.err, c.err);
  if (!c.stored.empty()) {
    EXPECT_EQ(read_file(here / c.stored),
              c.err.find("warning") == std::string::npos ? "on the Portfolio\n" : "")
        << "the fetched file";
  }
  if (c.sent) {
    EXPECT_EQ(read_file(drive / "NOTES.TXT"), *c.sent);
  }
}

const std::string portfolio_like = "C:\\NOTES.TXT";

INSTANTIATE_TEST_SUITE_P(
    Options, WrongName,
    ::testing::ValuesIn(std::vector<wrong_name_case>{
        {"SwappedFetch",
         {"-g", "notes.txt", portfolio_like, "DEV"},
         {"notes.txt"},
         1,
         "vantrel: 'C:\\NOTES.TXT' looks like a Portfolio name and 'notes.txt' is a local file; "
         "the order is -g NAME DEST DEVICE" +
             see_help},
        {"SwappedSend",
         {"-p", portfolio_like, "notes.txt", "DEV"},
         {"notes.txt"},
         1,
         "vantrel: 'C:\\NOTES.TXT' looks like a Portfolio name and 'notes.txt' is a local file; "
         "the order is -p SOURCE NAME DEVICE" +
             see_help},
        {"MistypedNameIntoANewFileIsWarnedOf",
         {"-g", "C:\\NOTE.TXT", "notes.txt", "DEV"},
         {},
         0,
         "+\nvantrel: warning: the Portfolio sent an empty file for C:\\NOTE.TXT; is the name "
         "right?\n",
         "notes.txt"},
        {"FetchInTheRightOrder",
         {"-g", portfolio_like, "notes.txt", "DEV"},
         {"notes.txt"},
         0,
         "++\n",
         "notes.txt"},
        {"SendInTheRightOrder",
         {"-p", "notes.txt", portfolio_like, "DEV"},
         {"notes.txt"},
         0,
         "+\n",
         "",
         "mine\n"},
        // A local file that happens to be named like a Portfolio file is sent as asked.
        {"SendOfALocalFileNamedLikeAPortfolioFile",
         {"-p", portfolio_like, "NOTES.TXT", "DEV"},
         {portfolio_like, "NOTES.TXT"},
         0,
         "+\n",
         "",
         "mine\n"},
        // A destination like a Portfolio name is no mistake when the source is no local file.
        {"FetchIntoANameLikeAPortfolioNameFromNoLocalFile",
         {"-g", "C:\\NOTES.TXT", portfolio_like, "DEV"},
         {},
         0,
         "++\n",
         portfolio_like},
        // A source named like a Portfolio file is one, also when a local file has that name.
        {"FetchOfAPortfolioNameThatIsAlsoALocalFile",
         {"-g", portfolio_like, "C:\\COPY.TXT", "DEV"},
         {portfolio_like},
         0,
         "++\n",
         "C:\\COPY.TXT"},
    }),
    case_name());

}  // namespace
}  // namespace vantrel::test

namespace vantrel::test {
namespace {

struct help_width_case {
  std::string name;
  std::vector<std::string> argv;
};

class HelpText : public ::testing::TestWithParam<help_width_case> {};

// An 80-column terminal shows every line of the help whole.
TEST_P(HelpText, FitsEightyColumns) {
  temp_dir dir;
  const std::string out = dir / "out";
  const pid_t pid = sim::start_program(GetParam().argv, {.out = out});
  const sim::program_end end = sim::wait_for_program(pid, std::chrono::minutes(1));
  EXPECT_EQ(end.status, 0);
  const std::string text = read_file(out);
  EXPECT_GT(text.size(), 500u);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), 80u) << line;
    EXPECT_EQ(line.find('\t'), std::string::npos) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(Options, HelpText,
                         ::testing::ValuesIn(std::vector<help_width_case>{
                             {"Vantrel", {VANTREL_BINARY, "--help"}},
                             {"Simulator", {VANTREL_SIM_BINARY, "--help"}},
                         }),
                         case_name());

struct portfolio_name_case {
  std::string name;
  std::vector<std::string> args;  // "DEV" stands for the line
  int status;                     // 2: refused before the line is opened
  std::string err;                // exact
  // What the run leaves: a local file of a fetch, or a file on the drive of a send, with its
  // content.
  std::string stored = "";
  std::string content = "";
};

class PortfolioName : public ::testing::TestWithParam<portfolio_name_case> {};

// A name that can name no file is refused in both directions before anything is touched; a
// wildcard fetch into a folder too, which would make a local file named after it. What DOS
// forbids or cuts is warned of, and the name goes on the line as given: the simulated
// Portfolio stores it under the name's last part, uncut, in capitals as DOS does.
TEST_P(PortfolioName, IsRefusedOrWarnedOfAsDosTakesIt) {
  const auto& c = GetParam();
  temp_dir drive, here;
  write_file(drive / "NOTES.TXT", "on the Portfolio\n");
  write_file(drive / "VERYLONGNAME.TEXT", "long\n");
  write_file(drive / "MY NOTES.TXT", "spaced\n");
  write_file(here / "notes.txt", "mine\n");
  fs::create_directory(here.path() / "local");
  const std::string drive_before = folder_state(drive.path().string());
  const std::string here_before = folder_state(here.path().string());
  std::string extra;
  auto result = run_between(drive, here, c.args, extra);
  ASSERT_FALSE(result.hung);
  EXPECT_EQ(result.status, c.status) << result.err;
  EXPECT_EQ(result.err, c.err);
  if (c.status != 0) {
    EXPECT_EQ(result.out, banner);
    EXPECT_EQ(extra, "unserved");
    EXPECT_EQ(folder_state(drive.path().string()), drive_before);
    EXPECT_EQ(folder_state(here.path().string()), here_before);
    expect_line_as_found(result, "");
    return;
  }
  EXPECT_EQ(extra, "");
  const bool send = c.args[0] == "-p";
  EXPECT_EQ(read_file(send ? drive / c.stored : here / c.stored), c.content);
}

const std::string no_file_after = ": no file name after its last ";
const std::string give_the_name = "; give the file's name on the Portfolio\n";
const std::string dos_allows = "; it keeps to letters, digits and $&#@!%'()-{}_`^~\n";
const std::string a_folder = " a folder, not a file" + give_the_name;

INSTANTIATE_TEST_SUITE_P(
    Options, PortfolioName,
    ::testing::ValuesIn(std::vector<portfolio_name_case>{
        {"SendToTheRoot",
         {"-p", "notes.txt", "C:\\", "DEV"},
         2,
         "vantrel: C:\\" + no_file_after + "'\\'" + give_the_name},
        {"SendToAFolder",
         {"-p", "notes.txt", "C:\\DOCS\\", "DEV"},
         2,
         "vantrel: C:\\DOCS\\" + no_file_after + "'\\'" + give_the_name},
        {"SendToADrive",
         {"-p", "notes.txt", "C:", "DEV"},
         2,
         "vantrel: C:" + no_file_after + "':'" + give_the_name},
        {"SendFromStandardInputToAFolder",
         {"-p", "-", "C:\\DOCS\\", "DEV"},
         2,
         "vantrel: C:\\DOCS\\" + no_file_after + "'\\'" + give_the_name},
        {"FetchOfTheRoot",
         {"-g", "C:\\", "copy.txt", "DEV"},
         2,
         "vantrel: C:\\" + no_file_after + "'\\'" + give_the_name},
        {"FetchOfAFolderIntoAFolder",
         {"-g", "C:\\DOCS\\", "local", "DEV"},
         2,
         "vantrel: local: a folder, and 'C:\\DOCS\\' has no file name to store the file under\n"},
        {"FetchOfTheFolderItself",
         {"-g", "C:\\DOCS\\.", "copy.txt", "DEV"},
         2,
         "vantrel: C:\\DOCS\\.: '.' names" + a_folder},
        {"FetchOfTheRootsParent",
         {"-g", "C:\\..", "copy.txt", "DEV"},
         2,
         "vantrel: C:\\..: '..' names" + a_folder},
        {"SendToAFoldersParent",
         {"-p", "notes.txt", "C:\\DOCS\\..", "DEV"},
         2,
         "vantrel: C:\\DOCS\\..: '..' names" + a_folder},
        {"FetchOfTheParent",
         {"-g", "..", "copy.txt", "DEV"},
         2,
         "vantrel: ..: '..' names" + a_folder},
        {"SendToTheCurrentFolder",
         {"-p", "notes.txt", ".", "DEV"},
         2,
         "vantrel: .: '.' names" + a_folder},
        {"FetchOfADrivesCurrentFolder",
         {"-g", "C:.", "copy.txt", "DEV"},
         2,
         "vantrel: C:.: '.' names" + a_folder},
        {"WildcardFetchIntoAFolder",
         {"-g", "C:\\*.TXT", "local/", "DEV"},
         2,
         "vantrel: C:\\*.TXT: a wildcard cannot name the file in the folder 'local/'; give the "
         "file's whole name\n"},
        {"WildcardFetchIntoTheCurrentFolder",
         {"-g", "NOTE?.TXT", ".", "DEV"},
         2,
         "vantrel: NOTE?.TXT: a wildcard cannot name the file in the folder '.'; give the file's "
         "whole name\n"},
        {"WildcardFetchIntoANamedFile",
         {"-g", "C:\\*.TXT", "copy.txt", "DEV"},
         0,
         "vantrel: warning: 'C:\\*.TXT' holds a wildcard; vantrel fetches one file, not each "
         "that fits\n+\n" +
             empty_warning("C:\\*.TXT"),
         "copy.txt",
         ""},
        {"WildcardSent",
         {"-p", "notes.txt", "C:\\NOTE*.TXT", "DEV"},
         0,
         "vantrel: warning: 'C:\\NOTE*.TXT': DOS forbids '*' in a name" + dos_allows + "+\n",
         "NOTE*.TXT",
         "mine\n"},
        {"LongNameSent",
         {"-p", "notes.txt", "C:\\VERYLONGNAME.TEXT", "DEV"},
         0,
         "vantrel: warning: 'C:\\VERYLONGNAME.TEXT': DOS keeps 8.3 names: the Portfolio stores "
         "it as C:\\VERYLONG.TEX\n+\n",
         "VERYLONGNAME.TEXT",
         "mine\n"},
        {"LongNameFetched",
         {"-g", "C:\\VERYLONGNAME.TEXT", "copy.txt", "DEV"},
         0,
         "vantrel: warning: 'C:\\VERYLONGNAME.TEXT': DOS keeps 8.3 names: the Portfolio looks "
         "it up as C:\\VERYLONG.TEX\n++\n",
         "copy.txt",
         "long\n"},
        {"SpaceSent",
         {"-p", "notes.txt", "C:\\MY FILE.TXT", "DEV"},
         0,
         "vantrel: warning: 'C:\\MY FILE.TXT': DOS forbids ' ' in a name" + dos_allows + "+\n",
         "MY FILE.TXT",
         "mine\n"},
        {"SpaceFetchedIntoAFolder",
         {"-g", "C:\\MY NOTES.TXT", "local", "DEV"},
         0,
         "vantrel: warning: 'C:\\MY NOTES.TXT': DOS forbids ' ' in a name" + dos_allows + "++\n",
         "local/MY NOTES.TXT",
         "spaced\n"},
        {"DosNameSent",
         {"-p", "notes.txt", "c:\\notes.txt", "DEV"},
         0,
         "+\n",
         "NOTES.TXT",
         "mine\n"},
        // What is left of C:\REPORT.TXT typed without quotes: DOS keeps the name whole, and
        // the drive's current folder may be the root.
        {"DriveRelativeName",
         {"-g", "C:REPORT.TXT", "copy.txt", "DEV"},
         0,
         "vantrel: warning: 'C:REPORT.TXT' has no backslash after its drive; if the shell "
         "took the backslashes, type the name in single quotes, as in 'C:\\DIR\\FILE.TXT'\n+\n" +
             empty_warning("C:REPORT.TXT"),
         "copy.txt",
         ""},
    }),
    case_name());

struct shell_mistake_case {
  std::string name;
  std::vector<std::string> args;  // "DEV" stands for the line
  std::string reason;             // exact, with "<dev>" for the line's path
};

class ShellMistake : public ::testing::TestWithParam<shell_mistake_case> {};

// What the shell made of words typed without quotes is refused as bad arguments before
// anything is opened, with the command as it should have been typed.
TEST_P(ShellMistake, IsRefusedWithTheQuotesItNeeded) {
  const auto& c = GetParam();
  temp_dir drive, here;
  write_file(drive / "HELLO.TXT", "hello\n");
  write_file(here / "notes.txt", "mine\n");
  const std::string drive_before = folder_state(drive.path().string());
  const std::string here_before = folder_state(here.path().string());
  rig line;
  std::string extra = "unserved";
  auto result =
      line.run(substituted(c.args, {{"DEV", line.device()}}),
               portfolio_peer({.folder = drive.path()}, &extra), {.folder = here.path().string()});
  ASSERT_FALSE(result.hung);
  std::string reason = c.reason;
  for (auto at = reason.find("<dev>"); at != std::string::npos; at = reason.find("<dev>")) {
    reason.replace(at, 5, line.device());
  }
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "vantrel: " + reason + see_help);
  EXPECT_EQ(extra, "unserved");
  EXPECT_EQ(folder_state(drive.path().string()), drive_before);
  EXPECT_EQ(folder_state(here.path().string()), here_before);
  expect_line_as_found(result, "");
}

const std::string backslashes_taken =
    "; the shell took the backslashes: type the name in single "
    "quotes, as in vantrel ";

INSTANTIATE_TEST_SUITE_P(
    Options, ShellMistake,
    ::testing::ValuesIn(std::vector<shell_mistake_case>{
        // C:\SYSTEM\HELLO.TXT unquoted.
        {"BackslashesOfAFetchedName",
         {"-g", "C:SYSTEMHELLO.TXT", "out.txt", "DEV"},
         "C:SYSTEMHELLO.TXT: no backslash after the drive, and DOS would cut the name to "
         "C:SYSTEMHE.TXT" +
             backslashes_taken + "-g 'C:\\DIR\\FILE.TXT' out.txt <dev>"},
        {"BackslashesOfASentName",
         {"-p", "notes.txt", "a:docsnotes.txt", "DEV"},
         "a:docsnotes.txt: no backslash after the drive, and DOS would cut the name to "
         "A:DOCSNOTE.TXT" +
             backslashes_taken + "-p notes.txt 'a:\\DIR\\FILE.TXT' <dev>"},
        // C:\DOCS.OLD\A.TXT unquoted: two dots, which DOS cannot cut.
        {"BackslashesOfANameWithTwoDots",
         {"-g", "C:DOCS.OLDA.TXT", "out.txt", "DEV"},
         "C:DOCS.OLDA.TXT: no backslash after the drive, and DOS would cut the name to 8.3" +
             backslashes_taken + "-g 'C:\\DIR\\FILE.TXT' out.txt <dev>"},
        {"SpaceInAFetchsDestination",
         {"-g", "C:\\HELLO.TXT", "my", "file.txt", "DEV"},
         "my file.txt: the shell split the name into 'my' and 'file.txt' ('file.txt' is no "
         "device, '<dev>' is one); quote it, as in vantrel -g 'C:\\HELLO.TXT' 'my file.txt' "
         "<dev>"},
        {"SpacesInASendsSource",
         {"-p", "my", "own", "notes.txt", "C:\\NOTES.TXT", "DEV"},
         "my own notes.txt: the shell split the name into 'my', 'own' and 'notes.txt' "
         "('notes.txt' is no device, '<dev>' is one); quote it, as in vantrel -p 'my own "
         "notes.txt' 'C:\\NOTES.TXT' <dev>"},
        // Standard input is no name to split: the words after it are.
        {"SpaceAfterASendFromStandardInput",
         {"-p", "-", "C:MY", "NOTES.TXT", "DEV"},
         "C:MY NOTES.TXT: the shell split the name into 'C:MY' and 'NOTES.TXT' ('NOTES.TXT' is "
         "no device, '<dev>' is one); quote it, as in vantrel -p - 'C:MY NOTES.TXT' <dev>"},
        {"SpaceAndAnExtraOperandAfterTheDevice",
         {"-g", "C:\\HELLO.TXT", "it's", "mine.txt", "DEV", "more"},
         "it's mine.txt: the shell split the name into 'it's' and 'mine.txt' ('mine.txt' is no "
         "device, '<dev>' is one); quote it, as in vantrel -g 'C:\\HELLO.TXT' 'it'\\''s "
         "mine.txt' <dev> more"},
        // A local name that begins with '-' keeps the '--' before it in the command shown.
        {"SpaceInADestinationAfterTheEndOfOptions",
         {"-g", "C:\\HELLO.TXT", "--", "-my", "file.txt", "DEV"},
         "-my file.txt: the shell split the name into '-my' and 'file.txt' ('file.txt' is no "
         "device, '<dev>' is one); quote it, as in vantrel -g -- 'C:\\HELLO.TXT' '-my file.txt' "
         "<dev>"},
        {"BackslashesBeforeADestinationAfterTheEndOfOptions",
         {"-g", "--", "C:SYSTEMHELLO.TXT", "-out.txt", "DEV"},
         "C:SYSTEMHELLO.TXT: no backslash after the drive, and DOS would cut the name to "
         "C:SYSTEMHE.TXT" +
             backslashes_taken + "-g -- 'C:\\DIR\\FILE.TXT' -out.txt <dev>"},
    }),
    case_name());

}  // namespace
}  // namespace vantrel::test
