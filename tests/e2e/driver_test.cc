// End-to-end tests of the command line's checks: runs of the built vantrel on a pseudo-terminal.
// The command line: argument checks, banner, usage text and a device that cannot serve.

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "rig.h"
#include "sim/endpoint.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

struct argument_case {
  std::string name;
  std::vector<std::string> args;  // "DEV" stands for the line, "DEST" for a local path
  std::string reason;             // the line before the usage text
};

std::vector<std::string> expand(const std::vector<std::string>& args, rig& line) {
  return substituted(args, {{"DEV", line.device()}, {"DEST", line.dir() / "dest"}});
}

// Nothing may reach the line, and no local file may appear.
void expect_untouched(rig& line, const std::string& on_line) {
  EXPECT_EQ(on_line, "");
  EXPECT_FALSE(fs::exists(line.dir() / "dest"));
}

class TooFewArguments : public ::testing::TestWithParam<argument_case> {};

TEST_P(TooFewArguments, PrintsTheReasonAndUsageAndOpensNothing) {
  rig line;
  std::string on_line;
  auto result = line.run(expand(GetParam().args, line), silent_peer(on_line));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "vantrel: " + GetParam().reason + "\n" + usage_text + try_help);
  expect_untouched(line, on_line);
}

INSTANTIATE_TEST_SUITE_P(
    Driver, TooFewArguments,
    ::testing::ValuesIn(std::vector<argument_case>{
        {"None", {}, "missing -g or -p"},
        {"One", {"-g"}, "missing NAME, DEST and DEVICE"},
        {"Two", {"-g", "NAME"}, "missing DEST and DEVICE"},
        {"ThreeWithoutTheDevice", {"-g", "NAME", "DEST"}, "missing DEVICE"},
        {"SendWithTheSourceOnly", {"-p", "DEST"}, "missing NAME and DEVICE"},
        // The device is there: what is missing comes before it.
        {"FetchWithoutItsDest", {"-g", "NAME", "DEV"}, "missing DEST"},
        {"SendWithoutItsName", {"-p", "DEST", "DEV"}, "missing NAME"},
        {"SendFromStandardInputWithoutItsName", {"-p", "-", "DEV"}, "missing NAME"},
        {"DeviceAlone", {"-g", "DEV"}, "missing NAME and DEST"},
        {"DeviceAloneBeforeTheMode", {"DEV", "-p"}, "missing SOURCE and NAME"},
        {"UnknownModeWordAndTooFew",
         {"get", "NAME", "DEST"},
         "unknown mode word 'get'; use -g or -p"},
    }),
    case_name());

class UnknownModeWord : public ::testing::TestWithParam<argument_case> {};

TEST_P(UnknownModeWord, PrintsBannerAndUsageAndFails) {
  rig line;
  std::string on_line;
  auto result = line.run(expand(GetParam().args, line), silent_peer(on_line));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, banner);
  EXPECT_EQ(result.err, "vantrel: " + GetParam().reason + "\n" + usage_text + try_help);
  expect_untouched(line, on_line);
}

TEST(Driver, UnknownModeWordLeavesTheDeviceUnopened) {
  // Were the device opened, the run would end with a message about it.
  rig line;
  auto result = line.run({"x", "NAME", line.dir() / "dest", "/nonexistent/device"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "vantrel: unknown mode word 'x'; use -g or -p\n" + usage_text + try_help);
}

INSTANTIATE_TEST_SUITE_P(
    Driver, UnknownModeWord,
    ::testing::ValuesIn(std::vector<argument_case>{
        {"NoHyphen", {"g", "NAME", "DEST", "DEV"}, "unknown mode word 'g'; use -g or -p"},
        {"Empty", {"", "NAME", "DEST", "DEV"}, "unknown mode word ''; use -g or -p"},
        {"LoneHyphen", {"-", "NAME", "DEST", "DEV"}, "unknown mode word '-'; use -g or -p"},
        {"AfterEndOfOptions",
         {"--", "-G", "NAME", "DEST", "DEV"},
         "unknown mode word '-G'; use -g or -p"},
    }),
    case_name());

struct pointer_case {
  std::string name;
  std::vector<std::string> args;  // "DEV" stands for the line, "DEST" for a local path
};

class ArgumentError : public ::testing::TestWithParam<pointer_case> {};

// Whatever the arguments got wrong, the reason comes first and GNU's pointer to the help
// ends standard error on a line of its own.
TEST_P(ArgumentError, EndsWithThePointerToTheHelp) {
  rig line;
  write_file(line.dir() / "notes.txt", "mine\n");
  std::string on_line;
  auto result = line.run(expand(GetParam().args, line), silent_peer(on_line),
                         {.folder = line.dir().path().string()});
  EXPECT_EQ(result.status, 1);
  const std::vector<std::string> lines = split_lines(result.err);
  ASSERT_GE(lines.size(), 2u) << result.err;
  EXPECT_TRUE(lines.front().starts_with("vantrel: ")) << result.err;
  EXPECT_EQ(lines.back(), "Try 'vantrel --help' for more information.");
  EXPECT_EQ(result.err.find("see vantrel --help"), std::string::npos) << result.err;
  expect_untouched(line, on_line);
}

INSTANTIATE_TEST_SUITE_P(
    Driver, ArgumentError,
    ::testing::ValuesIn(std::vector<pointer_case>{
        {"UnknownLongOption", {"--bogus", "-g", "N", "DEST", "DEV"}},
        {"UnknownShortOption", {"-x", "-g", "N", "DEST", "DEV"}},
        {"UnknownLetterInAWord", {"-gx", "N", "DEST", "DEV"}},
        {"NameBeginningWithADash", {"-g", "C:\\N.TXT", "-notes.txt", "DEV"}},
        {"MissingValueOfAShortOption", {"-g", "N", "DEST", "DEV", "-t"}},
        {"MissingValueOfALongOption", {"-g", "N", "DEST", "DEV", "--speed"}},
        {"ValueOfAnOptionThatTakesNone", {"--quiet=yes", "-g", "N", "DEST", "DEV"}},
        {"BadTimeOut", {"-t", "soon", "-g", "N", "DEST", "DEV"}},
        {"BadSpeed", {"-b", "12345", "-g", "N", "DEST", "DEV"}},
        {"AmbiguousAbbreviation", {"--t=5", "-g", "N", "DEST", "DEV"}},
        {"BothModes", {"-g", "-p", "N", "DEST", "DEV"}},
        {"NoOperands", {}},
        {"TooFewOperands", {"-g", "N", "DEST"}},
        {"UnknownModeWord", {"get", "N", "DEST", "DEV"}},
        {"UnknownModeWordAndTooFew", {"get", "N"}},
        {"SwappedNames", {"-g", "notes.txt", "C:\\NOTES.TXT", "DEV"}},
        {"BackslashesTakenByTheShell", {"-g", "C:SYSTEMHELLO.TXT", "DEST", "DEV"}},
        {"NameSplitAtASpace", {"-g", "C:\\HELLO.TXT", "my", "file.txt", "DEV"}},
    }),
    case_name());

TEST(Driver, IgnoresArgumentsAfterTheFourthWithAWarningEach) {
  rig line;
  temp_dir drive;
  write_file(drive / "A.TXT", "abc");
  std::string fifth = line.dir() / "fifth";
  auto result = line.run({"-g", "A.TXT", line.dir() / "dest", line.device(), fifth, "-"},
                         portfolio_peer({.folder = drive.path()}));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read_file(line.dir() / "dest"), "abc");
  EXPECT_FALSE(fs::exists(fifth));
  EXPECT_EQ(result.err, "vantrel: warning: extra operand '" + fifth +
                            "' ignored\nvantrel: warning: extra operand '-' ignored\n" + marks(2));
}

// An option after the words counts as one before them, so a bad one is never missed.
TEST(Driver, OptionAfterTheWordsCounts) {
  rig line;
  std::string on_line;
  auto result = line.run({"-g", "N", line.dir() / "dest", line.device(), "-b", "12345"},
                         silent_peer(on_line));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "vantrel: bad speed '12345'" + valid_speeds + see_help);
  expect_untouched(line, on_line);
}

// A port the user may not open names the group that may, and how to join it.
TEST(Driver, PortTheUserMayNotOpenNamesItsGroup) {
  skip_unless_platform(group_command);
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run vantrel as another user";
  rig line;
  // As a serial port is: root's, and its group's, dialout on Debian.
  const group* dialout = getgrnam("dialout");
  if (!dialout) GTEST_SKIP() << "no group dialout here";
  const std::string group = dialout->gr_name;
  ASSERT_EQ(chown(line.device().c_str(), 0, dialout->gr_gid), 0);
  ASSERT_EQ(chmod(line.device().c_str(), 0660), 0);
  // A folder of the test's own that the user may write in, as /tmp, for the unused destination.
  temp_dir open_to_all;
  ASSERT_EQ(chmod(open_to_all.path().c_str(), 01777), 0);
  auto result =
      line.run({"-g", "N", open_to_all / "unused", line.device()}, {}, {.as_user = 65534});
  if (result.err.starts_with("setpriv")) GTEST_SKIP() << result.err;
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "vantrel: " + line.device() +
                            ": Permission denied; the port belongs to the group '" + group +
                            "': join it with 'sudo usermod -aG " + group +
                            " $USER', then log in again or run 'newgrp " + group + "'\n");
}

struct device_case {
  std::string name;
  std::function<std::string(const temp_dir&)> make;  // makes the device path
  std::string reason;
  bool dash_local = false;  // the local file is '-', the standard stream, too
};

class UnusableDevice : public ::testing::TestWithParam<device_case> {};

TEST_P(UnusableDevice, IsRefusedBeforeAnythingIsTouched) {
  temp_dir dir;
  const std::string device = GetParam().make(dir);
  // A relative device path is taken in the run's folder, DIR.
  const fs::path path = dir.path() / device;
  bool existed = fs::exists(path);
  std::string before = fs::is_regular_file(path) ? read_file(path) : "";
  for (std::string mode : {"-g", "-p"}) {
    SCOPED_TRACE(mode);
    rig line;
    write_file(line.dir() / "source", "data");
    std::string local = mode == "-g" ? line.dir() / "dest" : line.dir() / "source";
    if (GetParam().dash_local) local = "-";
    const std::string second = mode == "-g" ? local : "NAME";
    auto result = line.run({mode, mode == "-g" ? "NAME" : local, second, device}, {},
                           {.folder = dir.path().string()});
    EXPECT_EQ(result.status, 2);
    // With the file on standard output, the banner goes to standard error.
    const bool file_on_output = mode == "-g" && local == "-";
    EXPECT_EQ(result.out, file_on_output ? "" : banner);
    EXPECT_EQ(result.err, (file_on_output ? banner : "") + "vantrel: " + device + ": " +
                              GetParam().reason + "\n");
    EXPECT_EQ(fs::exists(path), existed);
    if (fs::is_regular_file(path)) {
      EXPECT_EQ(read_file(path), before);
    }
    if (mode == "-g" && local != "-") {
      EXPECT_FALSE(fs::exists(local));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Driver, UnusableDevice,
                         ::testing::ValuesIn(std::vector<device_case>{
                             {"Missing", [](const temp_dir& d) { return d / "ttyUSB9"; },
                              "No such file or directory" + list_hint},
                             {"InMissingFolder", [](const temp_dir& d) { return d / "no/ttyUSB0"; },
                              "No such file or directory" + list_hint},
                             {"RegularFile",
                              [](const temp_dir& d) {
                                write_file(d / "notes", "keep me");
                                return d / "notes";
                              },
                              "not a character device"},
                             {"Folder", [](const temp_dir& d) { return d.path().string(); },
                              "not a character device"},
                             {"Fifo",
                              [](const temp_dir& d) {
                                mkfifo((d / "fifo").c_str(), 0600);
                                return d / "fifo";
                              },
                              "not a character device"},
                             // Named '-' like the standard stream that carries the file.
                             {"DashBesideTheStandardStream",
                              [](const temp_dir& d) {
                                write_file(d / "-", "keep me");
                                return std::string("-");
                              },
                              "not a character device", true},
                         }),
                         case_name());

// Text on a file is out before the request, so that an interruption cannot lose it.
TEST(Driver, BannerAndAnnouncementReachAFileBeforeTheRequest) {
  rig line;
  std::string seen;
  auto result =
      line.run({"-g", "N", line.dir() / "x", line.device()}, [&](sim::endpoint& peer, pid_t) {
        peer.read(3);
        seen = read_file(line.dir() / ".stdout");
        peer.write(length_bytes(0));
      });
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(seen,
            banner + "Getting file N from the Portfolio. Saving it to " + line.dir() / "x" + ".\n");
}

}  // namespace
}  // namespace vantrel::test
