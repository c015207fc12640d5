// In-process tests of the trace's file on Windows: made or emptied, its records and last
// line, its refusals (the device by any of its names, the run's local file) and its last
// words at Ctrl-C, which the test makes as the console's handler would.
// clang-format off
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cases.h"
#include "link/base/exit_status.h"
#include "link/signal/interrupt_win32.h"
#include "link/trace/trace.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Given to the trace and again to format_header, so that the expected first line names the same
// time-out.
const milliseconds timeout{5000};

// A folder of the test's own, removed at its end.
class folder {
 public:
  folder() {
    wchar_t temp[MAX_PATH + 1];
    // GetTempPathW returns 0 when it fails, and temp then holds no path to build on.
    if (!GetTempPathW(MAX_PATH + 1, temp)) throw std::runtime_error("no temporary folder");
    // The process id keeps test programs that run at the same time out of each other's folders.
    path_ = fs::path(temp) / ("vantrel-trace-" + std::to_string(GetCurrentProcessId()) + "-" +
                              std::to_string(GetTickCount64()));
    fs::create_directories(path_);
  }
  // The overload with an error code is used because a destructor must not throw. The tests declare
  // the folder before the trace, so the trace is destroyed first; Windows does not remove a file
  // that is still held open without sharing for removal.
  ~folder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  // A copy would remove the folder while the first object still used it.
  folder(const folder&) = delete;
  folder& operator=(const folder&) = delete;

  // Only the name is put together and nothing is made, so a name with a subfolder in it points
  // into a folder that does not exist.
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

std::string text_of(const std::string& path) {
  // Binary, as text mode on Windows would turn CR LF into LF and hide a wrong line end. A file
  // that cannot be opened reads as "".
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::string& text) {
  // The stream is a temporary: it is closed at the end of this statement, so the text is in the
  // file before a trace opens it.
  std::ofstream(path, std::ios::binary) << text;
}

// A line of the trace after its time column.
std::string after_time(const std::string& line) {
  // Skips the padding before the time, then the time up to the next space, which is kept: "
  // 0.001500 end: status 0, ok\n" gives " end: status 0, ok\n". A line with no space after its
  // time makes substr throw.
  return line.substr(line.find(' ', line.find_first_not_of(' ')));
}

// A record as the trace writes it, after its time column.
std::string record_after_time(trace_direction direction, const std::string& bytes) {
  std::string record;
  // The time of 0 is arbitrary, as it is cut off again. With at most 16 bytes the record is a
  // single line, which is what the callers compare.
  format_record(0, direction, bytes, record);
  return after_time(record);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    // Each line keeps its LF, so it can be compared whole with format_header's result, and an
    // unfinished last line is returned too: "a\nb" gives "a\n" and "b".
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at + 1));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

TEST(TraceWin32, WritesItsFirstLineRecordsAndLastLineOverWhatTheFileHeld) {
  const folder here;
  const std::string path = here.file("trace.txt");
  // Longer than the trace to come and without a line end, so anything left of it would show up as
  // a fifth line.
  write_file(path, std::string(5000, 'x'));
  {
    line_trace trace;
    trace.open(path, "1.0", "COM5", timeout, {here.file("NOTES.TXT")});
    ASSERT_TRUE(trace.is_open());
    // The call for an interrupt is armed only while the trace is open; end() has to take it back,
    // or a later Ctrl-C would reach a trace that is finished.
    EXPECT_TRUE(interrupt::armed().call);
    trace.line_ready("9600 baud, 8 bits");
    // The length is given apart from the bytes: "g", the byte 9 and the 9 letters of NOTES.TXT
    // make 11. The next record needs this even more, as its bytes are both NUL.
    trace.record(trace_direction::to_portfolio, "g\x09NOTES.TXT", 11);
    trace.record(trace_direction::from_portfolio, "\x00\x00", 2);
    EXPECT_EQ(trace.end(exit_status::ok, "ok"), "");
    EXPECT_FALSE(trace.is_open());
    EXPECT_FALSE(interrupt::armed().call);
  }
  const std::vector<std::string> lines = lines_of(text_of(path));
  ASSERT_EQ(lines.size(), 4u) << text_of(path);
  EXPECT_EQ(lines[0], format_header("1.0", "COM5", "9600 baud, 8 bits", timeout));
  EXPECT_TRUE(
      lines[1].ends_with(record_after_time(trace_direction::to_portfolio, "g\x09NOTES.TXT")))
      << lines[1];
  EXPECT_TRUE(
      lines[2].ends_with(record_after_time(trace_direction::from_portfolio, std::string(2, '\0'))))
      << lines[2];
  const std::string end = format_end(0, exit_status::ok, "ok");
  EXPECT_TRUE(lines[3].ends_with(after_time(end))) << lines[3];
}

TEST(TraceWin32, WritesTheFirstLineOfALineNeverSetUpAtItsEnd) {
  const folder here;
  const std::string path = here.file("trace.txt");
  line_trace trace;
  trace.open(path, "1.0", "COM5", timeout, {});
  // There was no line_ready call, so end() itself has to supply the first line, with words that
  // say so.
  EXPECT_EQ(trace.end(exit_status::setup, "vantrel: COM5: in use"), "");
  const std::vector<std::string> lines = lines_of(text_of(path));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], format_header("1.0", "COM5", "the line was not set up", timeout));
}

// A trace into the file that standard output writes to: kept whole, and written at its end
// after the console's last text, without emptying what the console wrote.
TEST(TraceWin32, IntoStandardOutputsFileComesAfterTheConsolesLastText) {
  const folder here;
  const std::string path = here.file("run.log");
  // Shared as a shell's redirection shares it: not for removal.
  const HANDLE console = CreateFileW(fs::path(path).c_str(), GENERIC_WRITE | GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(console, INVALID_HANDLE_VALUE);
  const HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
  // The trace can only find that its path is standard output's file if the process's handle really
  // leads there.
  SetStdHandle(STD_OUTPUT_HANDLE, console);
  const auto say = [&](const std::string& text) {
    DWORD went = 0;
    // Written through the handle itself, with no stream buffer between, so the text is in the file
    // at once and the order of the calls is what gets tested.
    WriteFile(console, text.data(), static_cast<DWORD>(text.size()), &went, nullptr);
  };
  say("banner\n");
  {
    line_trace trace;
    trace.open(path, "1.0", "COM5", timeout, {});
    trace.line_ready("9600 baud, 8 bits");
    trace.record(trace_direction::to_portfolio, "p", 1);
    // Said after the record is made, yet expected before it in the file: the trace must hold its
    // lines back until end().
    say("summary\n");
    EXPECT_EQ(trace.end(exit_status::ok, "ok"), "");
  }
  // Put back before the handle is closed, so that the process is not left with a closed standard
  // output for the tests that follow.
  SetStdHandle(STD_OUTPUT_HANDLE, saved);
  CloseHandle(console);
  const std::vector<std::string> lines = lines_of(text_of(path));
  ASSERT_EQ(lines.size(), 5u) << text_of(path);
  EXPECT_EQ(lines[0], "banner\n");
  EXPECT_EQ(lines[1], "summary\n");
  EXPECT_EQ(lines[2], format_header("1.0", "COM5", "9600 baud, 8 bits", timeout));
}

struct refusal_case {
  std::string name;
  std::string trace;       // the trace's name in the folder, or a device's (COM9: the highest
                           // name that is a device in any folder, and one a test seldom maps)
  bool is_device;          // TRACE is a device's name, not a file of the folder
  std::string local_file;  // the run's local file in the folder; "": none
  // When false, the local file is one the run has still to make, and the test checks that the
  // refused trace leaves nothing under that name.
  bool local_file_exists;
  std::string reason;
};

// GoogleTest finds this by its name and prints the case's name; without it a failure would show
// the struct as raw bytes.
void PrintTo(const refusal_case& c, std::ostream* out) { *out << c.name; }

class TraceWin32Refusal : public ::testing::TestWithParam<refusal_case> {};

TEST_P(TraceWin32Refusal, RefusesWithTheSetUpStatusAndLeavesTheFilesAsTheyWere) {
  const auto& c = GetParam();
  const folder here;
  const std::string path = c.is_device ? c.trace : here.file(c.trace);
  const std::string local = c.local_file.empty() ? "" : here.file(c.local_file);
  if (c.local_file_exists) write_file(local, "the user's file");
  line_trace trace;
  const auto failed = test::failure_of([&] {
    // The device is COM9 in every case; only the spelling of the trace's path changes.
    trace.open(path, "1.0", "COM9", timeout,
               local.empty() ? std::vector<std::string>{} : std::vector{local});
  });
  // Must stop the test, as the lines below reach into the failure.
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->object, path);
  EXPECT_EQ(failed->reason, c.reason);
  EXPECT_EQ(failed->status, exit_status::setup);
  EXPECT_FALSE(trace.is_open());
  // A refusal must not leave a call armed for a trace that never opened.
  EXPECT_FALSE(interrupt::armed().call);
  if (c.local_file_exists) {
    EXPECT_EQ(text_of(local), "the user's file");
  } else if (!local.empty()) {
    EXPECT_FALSE(fs::exists(local)) << "the trace that this run made was left behind";
  }
}

const std::string device_itself = "is the serial device itself";
const std::string local_itself = "is the run's local file; give the trace a file of its own";

INSTANTIATE_TEST_SUITE_P(
    TraceWin32Refusal, TraceWin32Refusal,
    ::testing::ValuesIn(std::vector<refusal_case>{
        {"TheDevice", "COM9", true, "", false, device_itself},
        {"TheDeviceInLowerCase", "com9", true, "", false, device_itself},
        {"TheDeviceByItsFullName", "\\\\.\\COM9", true, "", false, device_itself},
        {"TheDeviceWithAColon", "COM9:", true, "", false, device_itself},
        {"TheDevicesNameInAFolder", "com9.txt", false, "", false, device_itself},
        {"TheLocalFileThatIsThere", "NOTES.TXT", false, "NOTES.TXT", true, local_itself},
        {"TheLocalFileByAnotherLetterCase", "notes.txt", false, "NOTES.TXT", true, local_itself},
        {"TheLocalFileThatTheTraceWouldMake", "NEW.TXT", false, "NEW.TXT", false, local_itself},
    }),
    test::case_name{});

TEST(TraceWin32Refusal, GivesWindowsOwnReasonForAFolderThatIsNotThere) {
  const folder here;
  const std::string path = here.file("missing\\trace.txt");
  line_trace trace;
  const auto failed = test::failure_of([&] { trace.open(path, "1.0", "COM5", timeout, {}); });
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->object, path);
  // Windows words its messages in the system's language, so the expected text is asked of the
  // system and not written out here.
  EXPECT_EQ(failed->reason,
            std::error_code(ERROR_PATH_NOT_FOUND, std::system_category()).message());
  EXPECT_EQ(failed->status, exit_status::setup);
  std::cout << "the reason given: " << failed->reason << '\n';
}

TEST(TraceWin32CtrlC, WritesWhatIsGatheredAndALastLineNamingTheSignal) {
  const folder here;
  const std::string path = here.file("trace.txt");
  line_trace trace;
  trace.open(path, "1.0", "COM5", timeout, {});
  trace.line_ready("9600 baud, 8 bits");
  trace.record(trace_direction::to_portfolio, "p", 1);
  // No end() comes before or after this: the call alone must bring the first line, the waiting
  // record and the last line into the file, which is read while the trace object still exists.
  interrupt::write_last_words(SIGINT);
  const std::vector<std::string> lines = lines_of(text_of(path));
  ASSERT_EQ(lines.size(), 3u) << text_of(path);
  EXPECT_EQ(lines[0], format_header("1.0", "COM5", "9600 baud, 8 bits", timeout));
  EXPECT_TRUE(lines[1].ends_with(record_after_time(trace_direction::to_portfolio, "p")))
      << lines[1];
  EXPECT_TRUE(lines[2].ends_with(" end: signal 2 (SIGINT)\n")) << lines[2];
}

TEST(TraceWin32CtrlC, WritesTheFirstLineOfALineNeverSetUp) {
  const folder here;
  const std::string path = here.file("trace.txt");
  line_trace trace;
  trace.open(path, "1.0", "COM5", timeout, {});
  // SIGBREAK is Windows' own signal for Ctrl-Break, number 21. As the line was never ready, the
  // first line has to be written here as well, before the last one.
  interrupt::write_last_words(SIGBREAK);
  const std::vector<std::string> lines = lines_of(text_of(path));
  ASSERT_EQ(lines.size(), 2u) << text_of(path);
  EXPECT_EQ(lines[0], format_header("1.0", "COM5", "the line was not set up", timeout));
  EXPECT_TRUE(lines[1].ends_with(" end: signal 21 (SIGBREAK)\n")) << lines[1];
}

}  // namespace
}  // namespace vantrel
