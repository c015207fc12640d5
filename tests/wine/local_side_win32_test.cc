// In-process tests of the local side of a run on Windows: where a fetch into a folder stores
// its file, what a path is, a send's source read through the local stream, a fetch's
// destination, and "-" both ways through pipes put in place of the standard handles. No test
// opens a port: COM names are only looked at.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cases.h"
#include "link/base/exit_status.h"
#include "link/base/failure.h"
#include "link/path/local_path.h"
#include "link/path/path_status.h"
#include "link/path/wide_path_win32.h"
#include "link/signal/signal_hold.h"
#include "link/store/destination.h"
#include "link/stream/channel_stream.h"
#include "link/transfer/local_side.h"
#include "link/transfer/protocol.h"

namespace vantrel {
namespace {

using test::case_name;
using test::every_byte_value;
using test::failure_of;

// A folder of the test's own, removed with what is in it (files only) at its end.
class LocalSideWin32 : public ::testing::Test {
 protected:
  // The process id and the test's name keep the folders of parallel runs apart. GetTempPathW's
  // result ends in a backslash, so the name follows it directly; a folder already there fails the
  // test, since CreateDirectoryW refuses it.
  void SetUp() override {
    wchar_t temp[MAX_PATH + 1];
    ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    // A case's name holds slashes, as in
    // "LocalSideWin32/LocalSideWin32Folder.TakesThePortfolioNamesFilePart/PlainName", which would
    // name folders that do not exist; dots take their place.
    for (char& c : name) {
      if (c == '/') c = '.';
    }
    folder_ = utf8_of(temp) + "vantrel-local-" + std::to_string(GetCurrentProcessId()) + "-" + name;
    ASSERT_TRUE(CreateDirectoryW(wide(folder_).c_str(), nullptr)) << GetLastError();
  }
  void TearDown() override {
    // Tests share this stream, and one that failed midway may have left it open on a file below,
    // which could keep the file and so the folder from being removed.
    local_stream().close();
    WIN32_FIND_DATAW entry{};
    const HANDLE search = FindFirstFileW(wide(folder_ + "\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
      // The search also yields "." and ".."; DeleteFileW fails on folders, and its result is
      // ignored.
      do {
        DeleteFileW(wide(folder_ + "\\" + utf8_of(entry.cFileName)).c_str());
      } while (FindNextFileW(search, &entry));
      FindClose(search);
    }
    RemoveDirectoryW(wide(folder_).c_str());
  }

  static std::wstring wide(const std::string& path) { return *wide_path(path); }
  std::string at(const std::string& name) const { return folder_ + "\\" + name; }

  // Replaces a file already there. A failed ASSERT returns from this function but does not stop
  // the test that called it.
  static void write_file(const std::string& path, const std::string& bytes) {
    const HANDLE file =
        CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    CloseHandle(file);
  }
  // EXPECT, since ASSERT cannot stand in a function that returns a value; a file that does not
  // open thus fails the test and reads as empty.
  static std::string read_file(const std::string& path) {
    const HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << path;
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
      bytes.append(buffer, got);
    CloseHandle(file);
    return bytes;
  }

  std::string folder_;
};

// A pipe put in place of a standard handle for the test, the handle put back at its end.
class standard_pipe {
 public:
  // The 1 << 20 bytes asked for as the pipe's buffer let a test write some 3000 bytes before
  // anything reads them: writer and reader run on one thread, so a full pipe would block for good.
  explicit standard_pipe(DWORD which) : which_(which), saved_(GetStdHandle(which)) {
    EXPECT_TRUE(CreatePipe(&read_, &write_, nullptr, 1 << 20));
    SetStdHandle(which, which == STD_INPUT_HANDLE ? read_ : write_);
  }
  ~standard_pipe() {
    SetStdHandle(which_, saved_);
    close_writer();
    if (read_) CloseHandle(read_);
  }
  standard_pipe(const standard_pipe&) = delete;
  standard_pipe& operator=(const standard_pipe&) = delete;

  void write(const std::string& bytes) {
    DWORD written = 0;
    ASSERT_TRUE(
        WriteFile(write_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
  }
  // A reader sees the pipe's end once this handle is closed. The null afterwards makes a second
  // call, from drain or the destructor, do nothing.
  void close_writer() {
    if (write_) CloseHandle(write_);
    write_ = nullptr;
  }
  // What the pipe holds once its writer is gone.
  std::string drain() {
    // With the write end open, ReadFile on the emptied pipe would wait for more; closed, it fails
    // after the last byte and ends the loop.
    close_writer();
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(read_, buffer, sizeof buffer, &got, nullptr) && got > 0)
      bytes.append(buffer, got);
    return bytes;
  }

 private:
  DWORD which_;
  // Taken before the constructor's body replaces the handle; not closed here, since it is merely
  // borrowed.
  HANDLE saved_;
  HANDLE read_ = nullptr;
  HANDLE write_ = nullptr;
};

// A fetch into a folder: the folder, as the user gives it, and the path of the file.
struct folder_case {
  std::string name;
  std::string portfolio_name;
  std::string folder_end;  // what follows the folder in the destination
  std::string stored_at;   // after the folder
};

class LocalSideWin32Folder : public LocalSideWin32,
                             public ::testing::WithParamInterface<folder_case> {};

TEST_P(LocalSideWin32Folder, TakesThePortfolioNamesFilePart) {
  const folder_case& c = GetParam();
  // SetUp made folder_, and that matters: a path that is not an existing folder would come back
  // unchanged.
  EXPECT_EQ(fetched_file_path(folder_ + c.folder_end, c.portfolio_name), folder_ + c.stored_at);
}

INSTANTIATE_TEST_SUITE_P(LocalSideWin32, LocalSideWin32Folder,
                         ::testing::ValuesIn(std::vector<folder_case>{
                             {"PlainName", "REPORT.TXT", "", "\\REPORT.TXT"},
                             {"DriveAndFolders", "C:\\SYSTEM\\DATA\\A.TXT", "", "\\A.TXT"},
                             {"DriveOnly", "A:B.DAT", "", "\\B.DAT"},
                             {"TrailingBackslash", "C:\\X.TXT", "\\", "\\X.TXT"},
                             {"TrailingSlash", "C:\\X.TXT", "/", "/X.TXT"},
                         }),
                         case_name());

// The separator put in follows the folder's own: with slashes alone in the path it is "/", where
// folder_ as SetUp made it gets a backslash.
TEST_F(LocalSideWin32, FolderWithForwardSlashesGetsOne) {
  std::string forward = folder_;
  for (char& c : forward) {
    if (c == '\\') c = '/';
  }
  EXPECT_EQ(fetched_file_path(forward, "C:\\X.TXT"), forward + "/X.TXT");
}

// What is left of these names is empty or a dot name: "C:\SYSTEM\" and "A:" end at the separator,
// while ".." and "." mean folders and cannot name a file.
TEST_F(LocalSideWin32, FolderAndANameWithNoFilePartIsRefused) {
  for (const std::string name : {"C:\\SYSTEM\\", "A:", "C:\\..", "."}) {
    const auto refused = failure_of([&] { fetched_file_path(folder_, name); });
    ASSERT_TRUE(refused) << name;
    EXPECT_EQ(refused->object, folder_);
    EXPECT_EQ(refused->reason,
              "a folder, and '" + name + "' has no file name to store the file under");
    EXPECT_EQ(refused->status, exit_status::setup);
  }
}

// A missing path or a file is the destination itself, even with a backslash at its end, as is "-"
// for standard output.
TEST_F(LocalSideWin32, MissingFolderAndFileAreThePathItself) {
  EXPECT_EQ(fetched_file_path(at("missing\\"), "C:\\X.TXT"), at("missing\\"));
  write_file(at("file"), "x");
  EXPECT_EQ(fetched_file_path(at("file"), "C:\\X.TXT"), at("file"));
  EXPECT_EQ(fetched_file_path("-", "C:\\X.TXT"), "-");
}

TEST_F(LocalSideWin32, PathStatus) {
  write_file(at("file"), "x");
  EXPECT_TRUE(path_exists(folder_));
  EXPECT_TRUE(path_is_folder(folder_));
  EXPECT_TRUE(path_exists(at("file")));
  EXPECT_FALSE(path_is_folder(at("file")));
  EXPECT_FALSE(path_exists(at("missing")));
  EXPECT_FALSE(path_is_folder(at("missing")));
  EXPECT_FALSE(path_exists(at("missing\\below")));
  EXPECT_FALSE(path_exists(""));
  // No valid UTF-8 holds the byte 0xff; such a path is to count as missing, not to raise a
  // failure.
  EXPECT_FALSE(path_exists("\xff"));
}

// The spelling alone counts, so no port need exist. Case is ignored, and the device prefix may be
// left out or written with slashes.
TEST_F(LocalSideWin32, ComNamesArePorts) {
  for (const std::string port :
       {"COM5", "com5", "Com7", "\\\\.\\COM5", "COM10", "\\\\.\\COM12", "//./com255"}) {
    EXPECT_TRUE(path_could_be_port(port)) << port;
  }
  // Refused are a missing number, 0, a leading zero, text after the number, even a colon, and
  // other device names.
  for (const std::string other :
       {"COM", "COM0", "COM05", "COMX", "COM5X", "COM5:", "NUL", "CON", "-", "", "\\\\.\\NUL"}) {
    EXPECT_FALSE(path_could_be_port(other)) << other;
  }
  EXPECT_FALSE(path_could_be_port(folder_));
}

TEST_F(LocalSideWin32, StandardDescriptors) {
  EXPECT_EQ(standard_descriptor_named("-"), 1);
  for (const std::string other : {"CON", "CONOUT$", "file", ""}) {
    EXPECT_EQ(standard_descriptor_named(other), -1) << other;
  }
  closed_descriptors closed;
  closed.standard[0] = true;
  // The second argument picks the direction: true looks at standard[0], false at standard[1]. Thus
  // a closed input does not stop output to "-".
  const auto input = failure_of([&] { refuse_closed_descriptor("-", true, closed); });
  ASSERT_TRUE(input);
  EXPECT_EQ(input->object, "standard input");
  EXPECT_EQ(input->reason, "closed");
  EXPECT_EQ(input->status, exit_status::setup);
  EXPECT_FALSE(failure_of([&] { refuse_closed_descriptor("-", false, closed); }));
  closed.standard[1] = true;
  const auto output = failure_of([&] { refuse_closed_descriptor("-", false, closed); });
  ASSERT_TRUE(output);
  EXPECT_EQ(output->object, "standard output");
  EXPECT_FALSE(failure_of([&] { refuse_closed_descriptor(at("file"), false, closed); }));
}

// A send's source of SIZE bytes, read as a send reads it.
struct source_case {
  std::string name;
  std::size_t size;
};

class LocalSideWin32Source : public LocalSideWin32,
                             public ::testing::WithParamInterface<source_case> {};

TEST_P(LocalSideWin32Source, IsReadWholeAsItIs) {
  const std::string bytes = every_byte_value(GetParam().size) + "\r\n\x1a";
  const std::string file = bytes.substr(0, GetParam().size);
  write_file(at("source"), file);
  // A file gives its bytes at once, while a device such as NUL, like the pipe of "-" below, counts
  // as fed by a writer.
  EXPECT_FALSE(read_at_writers_pace(at("source")));
  EXPECT_TRUE(read_at_writers_pace("NUL"));
  open_source_apart_from(at("source"), "COM7");
  EXPECT_EQ(local_stream().path(), at("source"));
  EXPECT_EQ(local_file_size(), file.size());
  // A send reads one byte past the largest file, and refuses a file that gives it.
  const std::string read = local_stream().read_all(max_file_size + 1);
  EXPECT_FALSE(local_stream().fail());
  EXPECT_EQ(read, file.substr(0, max_file_size + 1));
  local_stream().close();
  EXPECT_EQ(local_file_size(), std::nullopt);
}

// The sizes lie on both sides of the limit: TooLarge has max_file_size + 1 bytes and is still read
// whole, so its length gives it away.
INSTANTIATE_TEST_SUITE_P(LocalSideWin32, LocalSideWin32Source,
                         ::testing::ValuesIn(std::vector<source_case>{
                             {"Empty", 0},
                             {"OneByte", 1},
                             {"Largest", max_file_size},
                             {"TooLarge", max_file_size + 1},
                         }),
                         case_name());

TEST_F(LocalSideWin32, MissingSourceIsRefused) {
  const auto refused = failure_of([&] { open_source_apart_from_line(at("missing")); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->object, at("missing"));
  EXPECT_EQ(refused->status, exit_status::setup);
  EXPECT_FALSE(local_stream().is_open());
}

// The device is "\\.\com5", so "COM5" matches it once prefix and case are set aside. The failure
// names the source as it was given.
TEST_F(LocalSideWin32, SourceThatIsTheDeviceIsRefusedUnopened) {
  for (const std::string source : {"COM5", "com5", "\\\\.\\COM5"}) {
    const auto refused = failure_of([&] { open_source_apart_from(source, "\\\\.\\com5"); });
    ASSERT_TRUE(refused) << source;
    EXPECT_EQ(refused->object, source);
    EXPECT_EQ(refused->reason, "is the serial device itself");
    EXPECT_EQ(refused->status, exit_status::setup);
    EXPECT_FALSE(local_stream().is_open());
  }
}

TEST_F(LocalSideWin32, SourceFromStandardInputInBinary) {
  // The tail is what text mode would spoil: line ends would be changed, and 0x1a taken as the end
  // of the input.
  const std::string bytes = every_byte_value(3000) + "a\nb\r\n\x1a";
  standard_pipe input(STD_INPUT_HANDLE);
  input.write(bytes);
  // The pipe's end is what stops the read short of its limit; with the writer open it would wait
  // for more.
  input.close_writer();
  EXPECT_TRUE(read_at_writers_pace("-"));
  open_source_apart_from("-", "COM7");
  EXPECT_EQ(local_file_size(), std::nullopt);
  EXPECT_EQ(local_stream().read_all(max_file_size + 1), bytes);
  EXPECT_FALSE(local_stream().fail());
  // Closed while the pipe still stands: input goes at the end of the body, before TearDown.
  local_stream().close();
}

TEST_F(LocalSideWin32, QuietWriterTimesOut) {
  // The writer stays open and silent, so the time-out is what ends the read; the bytes that came
  // before it are still returned.
  standard_pipe input(STD_INPUT_HANDLE);
  input.write("partial");
  const auto start = std::chrono::steady_clock::now();
  local_stream().set_timeout(std::chrono::milliseconds{1000});
  open_source_apart_from_line("-");
  EXPECT_EQ(local_stream().read_all(max_file_size + 1), "partial");
  EXPECT_TRUE(local_stream().timed_out());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds{1000});
  EXPECT_EQ(local_writer_gone_quiet(), "no program wrote to this pipe for 1 s");
  local_stream().close();
  // The stream is shared, so 1000 ms left set could reach later tests.
  local_stream().set_timeout(std::chrono::milliseconds{0});
}

// A fetch's destination: the old file there, if any, and whether the run reached the store.
struct destination_case {
  std::string name;
  std::optional<std::string> old;
  // False drops the destination after its write, as a run does that ends before the store.
  bool stored;
};

class LocalSideWin32Destination : public LocalSideWin32,
                                  public ::testing::WithParamInterface<destination_case> {};

TEST_P(LocalSideWin32Destination, StoresTheNewFileOrKeepsTheOld) {
  const destination_case& c = GetParam();
  const std::string fetched = every_byte_value(5000) + "a\nb\r\n";
  if (c.old) write_file(at("file.bin"), *c.old);
  {
    // Locals go in reverse order: dest first, then the hold it was given. Both are gone before the
    // checks, which see what a finished or dropped run leaves behind.
    outcome_hold final;
    auto dest = open_fetch_destination(at("file.bin"), false);
    dest->write(fetched);
    if (c.stored) {
      dest->store(final);
      dest->write_rest(final);
    }
  }
  // Not stored, the bytes written must not show under the file's name: the old file is intact, or
  // there is still none.
  if (c.stored) {
    EXPECT_EQ(read_file(at("file.bin")), fetched);
  } else if (c.old) {
    EXPECT_EQ(read_file(at("file.bin")), *c.old);
  } else {
    EXPECT_FALSE(path_exists(at("file.bin")));
  }
}

INSTANTIATE_TEST_SUITE_P(LocalSideWin32, LocalSideWin32Destination,
                         ::testing::ValuesIn(std::vector<destination_case>{
                             {"NewFile", std::nullopt, true},
                             {"OverOldFile", std::string("old\r\n"), true},
                             {"OldFileKeptBeforeStore", std::string("old\r\n"), false},
                             {"NothingLeftBeforeStore", std::nullopt, false},
                         }),
                         case_name());

TEST_F(LocalSideWin32, KeepExistingRefusesAFileThere) {
  write_file(at("kept"), "old");
  const auto refused = failure_of([&] { open_fetch_destination(at("kept"), true); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, exit_status::setup);
  EXPECT_EQ(read_file(at("kept")), "old");
}

TEST_F(LocalSideWin32, DestinationOnStandardOutputInBinary) {
  const std::string fetched = every_byte_value(3000) + "a\nb\r\n\x1a";
  // Declared outside the block, so that dest is gone before drain closes the write end and reads.
  standard_pipe output(STD_OUTPUT_HANDLE);
  {
    outcome_hold final;
    auto dest = open_fetch_destination("-", false);
    dest->write(fetched);
    dest->store(final);
    dest->write_rest(final);
  }
  EXPECT_EQ(output.drain(), fetched);
}

}  // namespace
}  // namespace vantrel
