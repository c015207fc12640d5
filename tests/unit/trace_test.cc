// In-process tests of the trace: its times, its records' hex and printable columns and their
// continuation lines, its first and last lines, and the file it makes or refuses.
#include "link/trace/trace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "link/base/exit_status.h"
#include "link/base/failure.h"
#include "link/trace/line_words_posix.h"
#include "rig.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using test::case_name;
using test::failure_of;
using test::read_file;
using test::split_lines;
using test::temp_dir;
using test::write_file;

struct seconds_case {
  std::string name;
  std::int64_t nanoseconds;
  std::string shown;
};

class TraceSeconds : public ::testing::TestWithParam<seconds_case> {};

// The function fills the caller's buffer and returns the length, so the string is built from
// exactly that many characters and no terminator is assumed.
TEST_P(TraceSeconds, ShowsSixDecimals) {
  // Room enough for the largest value: 64 bits of nanoseconds are at most ten digits of seconds,
  // which with the point and six decimals makes 17 characters.
  char out[32];
  const std::size_t n = format_seconds(GetParam().nanoseconds, out);
  EXPECT_EQ(std::string(out, n), GetParam().shown);
}

// Digits below a microsecond are cut off, not rounded: 12,345,678 ns is 12,345.678 microseconds
// and shows as 0.012345, and 999,999,999 ns does not become 1.000000. A time before the start
// shows as zero.
INSTANTIATE_TEST_SUITE_P(Trace, TraceSeconds,
                         ::testing::ValuesIn(std::vector<seconds_case>{
                             {"Zero", 0, "0.000000"},
                             {"BelowAMicrosecond", 999, "0.000000"},
                             {"Microseconds", 12'345'678, "0.012345"},
                             {"JustBelowASecond", 999'999'999, "0.999999"},
                             {"OneSecond", 1'000'000'000, "1.000000"},
                             {"AnHourAndMore", 3'723'500'000'000, "3723.500000"},
                             {"BeforeTheStart", -5, "0.000000"},
                         }),
                         case_name());

struct record_case {
  std::string name;
  trace_direction direction;
  std::string bytes;
  std::int64_t nanoseconds;
  std::vector<std::string> lines;
};

class TraceRecord : public ::testing::TestWithParam<record_case> {};

TEST_P(TraceRecord, IsOneLinePerSixteenBytes) {
  const auto& c = GetParam();
  // The output starts with text of its own, so that the comparison also proves that a record is
  // appended and what was there stays.
  std::string out = "before\n";
  format_record(c.nanoseconds, c.direction, c.bytes, out);
  std::string expected = "before\n";
  for (const auto& line : c.lines) expected += line + "\n";
  EXPECT_EQ(out, expected);
}

// The first line of a record gives its time, direction and full length; later lines give the
// offset of their first byte instead, so 33 bytes make lines of 16, 16 and 1, marked 33, +16 and
// +32. Bytes from 0x20 to 0x7e show as themselves in the last column and others as a dot. The time
// is padded to ten characters, and a longer one such as 12345.000000 moves the rest of its line to
// the right. Strings with a NUL are built with an explicit length to keep it.
INSTANTIATE_TEST_SUITE_P(
    Trace, TraceRecord,
    ::testing::ValuesIn(std::vector<record_case>{
        {"Request",
         trace_direction::to_portfolio,
         std::string("g\x03N.X", 5),
         12'345'678,
         {"  0.012345 >                5  67 03 4e 2e 58                                   "
          "|g.N.X|"}},
        {"PrintableEdges",
         trace_direction::from_portfolio,
         std::string("\x1f\x20\x7e\x7f\x80\xff\x00", 7),
         1'000'000'000,
         {"  1.000000 <                7  1f 20 7e 7f 80 ff 00                             |. "
          "~....|"}},
        {"SixteenBytesTakeOneLine",
         trace_direction::from_portfolio,
         "0123456789abcdef",
         0,
         {"  0.000000 <               16  30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  "
          "|0123456789abcdef|"}},
        {"SeventeenGoOnALine",
         trace_direction::to_portfolio,
         "0123456789abcdefg",
         0,
         {"  0.000000 >               17  30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  "
          "|0123456789abcdef|",
          "                          +16  67                                               |g|"}},
        {"DiscardedIsMarked",
         trace_direction::discarded,
         std::string(33, 'S'),
         2'500'000,
         {"  0.002500 < discarded     33  53 53 53 53 53 53 53 53 53 53 53 53 53 53 53 53  "
          "|SSSSSSSSSSSSSSSS|",
          "                          +16  53 53 53 53 53 53 53 53 53 53 53 53 53 53 53 53  "
          "|SSSSSSSSSSSSSSSS|",
          "                          +32  53                                               |S|"}},
        {"Empty",
         trace_direction::to_portfolio,
         "",
         0,
         {"  0.000000 >                0                                                   ||"}},
        {"LongTimeWidens",
         trace_direction::to_portfolio,
         "a",
         12'345'000'000'000,
         {"12345.000000 >                1  61                                               |a|"}},
    }),
    case_name());

TEST(Trace, ContinuationLinesCountTheirOffset) {
  std::string out;
  // 65535 is 4095 * 16 + 15, hence 4096 lines, the last of them at offset 4095 * 16 = 65520 with
  // 15 bytes.
  format_record(0, trace_direction::from_portfolio, std::string(65535, 'x'), out);
  std::vector<std::string> lines;
  // Each line ends in a line feed, the last one too, so the search finds one each time and the
  // loop ends exactly at the end of the text.
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t end = out.find('\n', at);
    lines.push_back(out.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), 4096u);
  EXPECT_EQ(lines[0].substr(0, 29), "  0.000000 <            65535");
  EXPECT_EQ(lines[1].substr(0, 29), "                          +16");
  EXPECT_EQ(lines[4095].substr(0, 29), "                       +65520");
  // The last line's 15 bytes: the columns stay where they are.
  EXPECT_EQ(lines[4095].size(), lines[0].size() - 1);
}

TEST(Trace, HeaderNamesTheLineAndTheTimeOut) {
  // Zeroed first, since `cfmakeraw` changes only some of the flags: those it leaves alone would
  // otherwise hold chance values and show up in the text.
  termios raw{};
  cfmakeraw(&raw);
  cfsetispeed(&raw, B9600);
  cfsetospeed(&raw, B9600);
  raw.c_cflag |= CLOCAL | CREAD;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  EXPECT_EQ(describe_line(raw),
            "9600 baud, cs8 -parenb -cstopb clocal cread -crtscts -hupcl -ixon -ixoff -icrnl "
            "-istrip -inpck -opost -icanon -echo -isig -iexten min 1 time 0");
  // A flag that is set loses its minus sign in the text; the ones changed here are the ones that
  // differ between the two expected strings, besides the speed.
  raw.c_cflag |= CRTSCTS | CSTOPB | HUPCL;
  raw.c_lflag |= ECHO;
  cfsetospeed(&raw, B115200);
  cfsetispeed(&raw, B115200);
  EXPECT_EQ(describe_line(raw),
            "115200 baud, cs8 -parenb cstopb clocal cread crtscts hupcl -ixon -ixoff -icrnl "
            "-istrip -inpck -opost -icanon echo -isig -iexten min 1 time 0");
  // The escape character in the device's name comes out as the four characters \x1b, so the name
  // cannot act on a terminal that shows the trace. A time-out of 0 reads as "none".
  EXPECT_EQ(format_header("0.1", "/dev/tty\x1b", "LINE", 30s),
            "vantrel 0.1 trace of /dev/tty\\x1b: LINE; time-out 30 s\n");
  EXPECT_EQ(format_header("0.1", "D", "LINE", 0s), "vantrel 0.1 trace of D: LINE; time-out none\n");
}

// The time takes the same ten columns as in a record, so 1,500,000 ns gives two spaces and
// 0.001500.
TEST(Trace, EndGivesTheStatusAndMessage) {
  EXPECT_EQ(format_end(1'500'000, 0, "ok"), "  0.001500 end: status 0, ok\n");
  EXPECT_EQ(format_end(2'000'000'000, 3, "vantrel: D: no answer"),
            "  2.000000 end: status 3, vantrel: D: no answer\n");
}

// The lines of the file at PATH.
std::vector<std::string> lines_of(const std::string& path) { return split_lines(read_file(path)); }

TEST(TraceFile, HoldsTheHeaderTheRecordsAndTheEnd) {
  temp_dir dir;
  const std::string path = dir / "trace";
  line_trace trace;
  trace.open(path, "0.1", "DEV", 30s, {});
  ASSERT_TRUE(trace.is_open());
  // Nothing reaches the file until the end: the records wait in memory.
  trace.line_ready(std::nullopt);
  trace.record(trace_direction::to_portfolio, "g\x01N", 3);
  EXPECT_EQ(read_file(path), "");
  EXPECT_EQ(trace.end(exit_status::ok, "ok"), "");
  EXPECT_FALSE(trace.is_open());
  const auto lines = lines_of(path);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "vantrel 0.1 trace of DEV: no terminal, used as it is; time-out 30 s");
  EXPECT_EQ(lines[1].substr(10, 21), " >                3  ");
  EXPECT_TRUE(lines[2].ends_with(" end: status 0, ok")) << lines[2];
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~test::current_umask());
}

TEST(TraceFile, OfALineNeverSetUpSaysSo) {
  temp_dir dir;
  line_trace trace;
  // `line_ready` is left out on purpose: `end` must then still write a header, one that says the
  // line was not set up, so that a run that failed early leaves a readable trace.
  trace.open(dir / "trace", "0.1", "DEV", 0s, {});
  EXPECT_EQ(trace.end(exit_status::setup, "vantrel: DEV: No such file or directory"), "");
  const auto lines = lines_of(dir / "trace");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "vantrel 0.1 trace of DEV: the line was not set up; time-out none");
  EXPECT_TRUE(lines[1].ends_with(" end: status 2, vantrel: DEV: No such file or directory"));
}

// More records than the memory holds at once: written out on the way, whole and in order.
TEST(TraceFile, KeepsEveryRecordPastItsBuffer) {
  temp_dir dir;
  line_trace trace;
  trace.open(dir / "trace", "0.1", "DEV", 30s, {});
  trace.line_ready(std::nullopt);
  const std::string block = test::every_byte_value(4096);
  std::string expected;
  for (int i = 0; i < 100; ++i) {
    trace.record(trace_direction::from_portfolio, block.data(), block.size());
    expected += block;
  }
  ASSERT_EQ(trace.end(exit_status::ok, "ok"), "");
  std::string bytes;
  std::size_t records = 0;
  for (const auto& line : lines_of(dir / "trace")) {
    if (line.size() < 78 || line[28] == ' ') continue;  // not a record's line
    if (line[9] != ' ') ++records;
    for (std::size_t at = 31; at < 78; at += 3) {
      if (line[at] != ' ') bytes += static_cast<char>(std::stoi(line.substr(at, 2), nullptr, 16));
    }
  }
  EXPECT_EQ(records, 100u);
  EXPECT_TRUE(bytes == expected) << bytes.size() << " bytes traced of " << expected.size();
}

// A FIFO whose reader takes nothing: the trace gives up on it after the time-out, as the
// rest of the run would, rather than hold the run (and its port) for ever.
TEST(TraceFile, ToAReaderThatTakesNothingStopsAfterTheTimeOut) {
  temp_dir dir;
  const std::string path = dir / "fifo";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  line_trace trace;
  trace.open(path, "0.1", "DEV", 1s, {});
  trace.line_ready(std::nullopt);
  // More than the trace's memory and the FIFO hold together.
  const std::string block = test::every_byte_value(4096);
  for (int i = 0; i < 600; ++i) {
    trace.record(trace_direction::from_portfolio, block.data(), block.size());
  }
  EXPECT_EQ(trace.end(exit_status::ok, "ok"), "no program read from it for 1 s");
  ::close(reader);
}

// Callers may record and end without asking whether a trace was wanted: on a trace that was not
// opened, both do nothing and `end` reports success.
TEST(TraceFile, WithoutTraceRecordsNothing) {
  line_trace trace;
  EXPECT_FALSE(trace.is_open());
  trace.record(trace_direction::to_portfolio, "x", 1);
  EXPECT_EQ(trace.end(exit_status::ok, "ok"), "");
}

struct own_stream_case {
  std::string name;
  int flags;          // of the run's descriptor, on a file holding "before\n"
  off_t offset;       // where it stands when the trace opens it
  std::string start;  // what the file holds before the trace
};

class TraceOwnStream : public ::testing::TestWithParam<own_stream_case> {};

// A trace into one of the run's own descriptors (a standard stream redirected to a file) is
// written where the descriptor stands: the file's text and the run's own stay, and the
// descriptor stands after the trace, where what the run's shell writes next goes.
TEST_P(TraceOwnStream, IsWrittenWhereItStands) {
  const auto& c = GetParam();
  temp_dir dir;
  const std::string path = dir / "log";
  write_file(path, "before\n");
  const int fd = ::open(path.c_str(), c.flags | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(lseek(fd, c.offset, SEEK_SET), c.offset);
  line_trace trace;
  trace.open("/dev/fd/" + std::to_string(fd), "0.1", "DEV", 30s, {});
  trace.line_ready(std::nullopt);
  EXPECT_EQ(trace.end(exit_status::ok, "ok"), "");
  const std::string text = read_file(path);
  EXPECT_TRUE(text.starts_with(c.start + "vantrel 0.1 trace of DEV")) << text;
  EXPECT_TRUE(text.ends_with(" end: status 0, ok\n")) << text;
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), static_cast<off_t>(text.size()));
  ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(Trace, TraceOwnStream,
                         ::testing::ValuesIn(std::vector<own_stream_case>{
                             {"AtItsEnd", O_WRONLY, 7, "before\n"},
                             {"Appending", O_WRONLY | O_APPEND, 0, "before\n"},
                             {"InTheMiddle", O_RDWR, 3, "bef"},
                         }),
                         case_name());

struct refusal_case {
  std::string name;
  // The trace's path, the device and the run's local files, in the scratch folder.
  std::string path;
  std::string device;
  std::vector<std::string> local_files;
  std::string reason;
  bool existing = false;  // the trace's path is there before, holding "keep"
};

class TraceFileRefused : public ::testing::TestWithParam<refusal_case> {};

TEST_P(TraceFileRefused, BeforeItTouchesTheFile) {
  const auto& c = GetParam();
  temp_dir dir;
  const auto in_dir = [&](const std::string& name) {
    return name.starts_with("/") ? name : dir / name;
  };
  const std::string path = in_dir(c.path);
  if (c.existing) write_file(path, "keep");
  std::vector<std::string> local_files;
  for (const auto& local : c.local_files) local_files.push_back(in_dir(local));
  line_trace trace;
  const auto refused =
      failure_of([&] { trace.open(path, "0.1", in_dir(c.device), 30s, local_files); });
  EXPECT_TRUE(refused) << "accepted";
  if (refused) {
    EXPECT_EQ(refused->object, path);
    EXPECT_EQ(refused->reason, c.reason);
    EXPECT_EQ(refused->status, exit_status::setup);
  }
  EXPECT_FALSE(trace.is_open());
  if (path.starts_with("/dev/")) return;
  if (c.existing) {
    EXPECT_EQ(read_file(path), "keep") << "the refused file was changed";
  } else {
    EXPECT_FALSE(std::filesystem::exists(path)) << "the refused file was left";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Trace, TraceFileRefused,
    ::testing::ValuesIn(std::vector<refusal_case>{
        {"MissingFolder", "no/trace", "DEV", {}, "No such file or directory"},
        {"TheLocalFile",
         "file",
         "/dev/null",
         {"file"},
         "is the run's local file; give the trace a file of its own",
         true},
        {"TheLocalFileToBe",
         "file",
         "DEV",
         {"file"},
         "is the run's local file; give the trace a file of its own"},
        {"TheDevice", "/dev/null", "/dev/null", {"other"}, "is the serial device itself"},
        // A device as the local file is the local file, not the serial device.
        {"TheLocalFileADevice",
         "/dev/null",
         "DEV",
         {"/dev/null"},
         "is the run's local file; give the trace a file of its own"},
    }),
    case_name());

// The two owners vary separately because the rule depends on both, together with the user who runs
// the trace, which is root here.
struct planted_case {
  std::string name;
  bool link;           // the trace's path is a link to a file elsewhere; else a file
  uid_t folder_owner;  // of the sticky, world-writable folder
  uid_t entry_owner;   // of the link or the file in it
  bool refused;
};

class TracePlanted : public ::testing::TestWithParam<planted_case> {};

// In a sticky, world-writable folder the trace follows a link, or writes over a file, only
// when the user or the folder's owner put it there, as the received file does: else another
// user could have root's trace empty and fill any file.
TEST_P(TracePlanted, IsWrittenOnlyWhereTheUserOrTheFolderOwnerPutIt) {
  const auto& c = GetParam();
  // Giving a file to another user takes root's rights, so for other users the case is skipped and
  // does not fail.
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to plant entries as another user";
  temp_dir dir;
  const std::string shared = dir / "tmp";
  ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(chown(shared.c_str(), c.folder_owner, c.folder_owner), 0);
  // Set by `chmod` because the mode given to `mkdir` is reduced by the umask, which would usually
  // take away the write permission for others that the rule depends on.
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  // The target lies outside the shared folder, so what is judged is the link in that folder and
  // not the place it leads to.
  const std::string target = dir / "target";
  write_file(target, "target\n");
  const std::string entry = shared + "/trace";
  if (c.link) {
    ASSERT_EQ(symlink(target.c_str(), entry.c_str()), 0);
    // `lchown` changes the owner of the link itself; `chown` would follow it and change the
    // target's owner.
    ASSERT_EQ(lchown(entry.c_str(), c.entry_owner, c.entry_owner), 0);
  } else {
    write_file(entry, "planted\n");
    ASSERT_EQ(chown(entry.c_str(), c.entry_owner, c.entry_owner), 0);
  }
  line_trace trace;
  if (c.refused) {
    try {
      trace.open(entry, "0.1", "DEV", 30s, {});
      // Reached only if `open` did not throw; it records a failure, and the checks below still run
      // and show whether the file was changed as well.
      ADD_FAILURE() << "accepted";
    } catch (const failure& refused) {
      EXPECT_EQ(refused.object, entry);
      EXPECT_EQ(refused.reason,
                c.link ? "a link owned by another user in a sticky, world-writable folder; not "
                         "followed"
                       : "owned by another user in a sticky, world-writable folder; not replaced");
      EXPECT_EQ(refused.status, exit_status::setup);
    }
    // Checked for a planted file too, where the target is merely a bystander; for a link it shows
    // that nothing was written through it.
    EXPECT_EQ(read_file(target), "target\n");
    if (!c.link) {
      EXPECT_EQ(read_file(entry), "planted\n");
    }
  } else {
    trace.open(entry, "0.1", "DEV", 30s, {});
    // The trace has to be ended before the file is read, since a short one stays in memory until
    // then.
    EXPECT_EQ(trace.end(exit_status::ok, "ok"), "");
    EXPECT_TRUE(read_file(c.link ? target : entry).starts_with("vantrel 0.1 trace of DEV"));
  }
}

// Any id but root's 0 would serve, as the test runs as root; `chown` takes the number, and no
// account needs to exist for it.
constexpr uid_t other_user = 65534;

INSTANTIATE_TEST_SUITE_P(Trace, TracePlanted,
                         ::testing::ValuesIn(std::vector<planted_case>{
                             {"LinkOfAnotherUser", true, 0, other_user, true},
                             {"FileOfAnotherUser", false, 0, other_user, true},
                             {"LinkOfTheFolderOwner", true, other_user, other_user, false},
                             {"FileOfTheFolderOwner", false, other_user, other_user, false},
                             {"OwnLink", true, 0, 0, false},
                             {"OwnFile", false, 0, 0, false},
                         }),
                         case_name());

}  // namespace
}  // namespace vantrel
