// In-process tests of the local store on Windows: a fetch's destination into a new file,
// over an old one, into standard output, and a send's source, on files in a folder of each
// test's own. Under Wine, the names are checked as Linux has them too.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cases.h"
#include "link/base/exit_status.h"
#include "link/base/failure.h"
#include "link/path/file_identity.h"
#include "link/path/file_identity_win32.h"
#include "link/path/wide_path_win32.h"
#include "link/signal/signal_hold.h"
#include "link/store/destination.h"
#include "link/store/destination_win32.h"
#include "link/store/source_win32.h"

namespace vantrel {
namespace {

using test::case_name;
using test::every_byte_value;
using test::failure_of;

// Wine's own call for the Linux path of a Windows one; none on Windows.
std::optional<std::string> linux_path_of(const std::wstring& path) {
  using unix_name_call = char*(CDECL*)(const wchar_t*);
  // Looked up at run time because the export exists only in Wine's kernel32; a direct import would
  // keep the test program from loading on Windows.
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  const auto call = reinterpret_cast<unix_name_call>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_unix_file_name")));
  if (!call) return std::nullopt;
  char* name = call(path.c_str());
  if (!name) return std::nullopt;
  std::string linux_path(name);
  // Wine allocates the name on the process heap and leaves it to the caller, so it is copied into
  // a std::string first and then freed here.
  HeapFree(GetProcessHeap(), 0, name);
  return linux_path;
}

// Reads raw bytes with no line-end translation. A file that can't be opened is recorded as a test
// failure and reads as empty, and the test goes on.
std::string read_file(const std::wstring& path) {
  // Sharing must allow writing as well: one test reads the file while its own write handle is
  // still open, and without FILE_SHARE_WRITE that open would fail.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE) << utf8_of(path);
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  CloseHandle(file);
  return bytes;
}

// Creates the file or empties an old one. A failed ASSERT leaves only this function, so the
// calling test carries on after it.
void write_file(const std::wstring& path, const std::string& bytes) {
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << utf8_of(path);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
  ASSERT_EQ(written, bytes.size());
  CloseHandle(file);
}

// A folder of the test's own, with what is in it, removed at its end.
class Folder : public ::testing::Test {
 protected:
  // Makes the folder from the temporary path, which ends in a backslash, the run's number and the
  // test's full name: in process 1234 it ends in
  // "vantrel-1234-StoreWin32.KeepExistingRefusesAFileThere".
  void SetUp() override {
    wchar_t temp[MAX_PATH + 1];
    ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::wstring name = *wide_path(std::string(test->test_suite_name()) + "." + test->name());
    // Parameterized tests have slashes in their names, as in "StoreWin32/StoreWin32Fetch", which
    // Windows would take for folders that do not exist.
    std::replace(name.begin(), name.end(), L'/', L'.');
    // A death test's child, a process of its own, works in its parent's folder.
    wchar_t run[32] = L"";
    // A result of 0 means that the variable is unset. The first test then stores its process
    // number there, where later tests in this process find it and child processes inherit it.
    if (GetEnvironmentVariableW(L"VANTREL_STORE_TEST_RUN", run, 32) == 0) {
      SetEnvironmentVariableW(L"VANTREL_STORE_TEST_RUN",
                              std::to_wstring(GetCurrentProcessId()).c_str());
      GetEnvironmentVariableW(L"VANTREL_STORE_TEST_RUN", run, 32);
    }
    folder_ = std::wstring(temp) + L"vantrel-" + run + L"-" + name;
    // An existing folder is accepted because a death test's child runs SetUp again after its
    // parent has made the folder.
    ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr) ||
                GetLastError() == ERROR_ALREADY_EXISTS)
        << GetLastError();
  }
  // Deletes files only, and RemoveDirectoryW takes only an empty folder. A test that makes a
  // subfolder or a read-only file must therefore undo that itself.
  void TearDown() override {
    for (const std::wstring& name : names()) DeleteFileW(at(name).c_str());
    RemoveDirectoryW(folder_.c_str());
  }

  std::wstring at(const std::wstring& name) const { return folder_ + L"\\" + name; }
  std::string path(const std::wstring& name) const { return utf8_of(at(name)); }
  // The names in the folder, sorted.
  std::vector<std::wstring> names() const {
    std::vector<std::wstring> found;
    WIN32_FIND_DATAW entry{};
    // The wildcard search also returns the "." and ".." entries, which are left out below. A
    // failed search gives an empty list.
    const HANDLE search = FindFirstFileW((folder_ + L"\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return found;
    do {
      const std::wstring name = entry.cFileName;
      if (name != L"." && name != L"..") found.push_back(name);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    // The order of a search depends on the file system; sorting lets tests compare with fixed
    // lists and rely on which name comes first.
    std::sort(found.begin(), found.end());
    return found;
  }

  std::wstring folder_;
};

// A fetch into a file: what the folder holds after a store, or after a run that ended before it.
struct fetch_case {
  std::string name;
  std::optional<std::string> old;  // the file there before the run; none for none
  std::string fetched;
  bool stored;  // false: the run ends before the store
};

class StoreWin32Fetch : public Folder, public ::testing::WithParamInterface<fetch_case> {};

TEST_P(StoreWin32Fetch, LeavesTheNewFileOrTheOldOneWholeAndNothingElse) {
  const fetch_case& c = GetParam();
  if (c.old) write_file(at(L"file.bin"), *c.old);
  {
    // The inner block matters: the destination is destroyed at its end, so the checks after it see
    // the folder as a finished run leaves it. For a case that is not stored, that destruction is
    // the only clean-up.
    outcome_hold final;
    auto dest = open_destination(path(L"file.bin"), {});
    // An old file of no bytes counts as holding no data, so OverEmptyFile expects false here, just
    // as a new file does.
    EXPECT_EQ(dest->holds_data(), c.old && !c.old->empty());
    // Blocks as a fetch hands them over.
    for (std::size_t at = 0; at < c.fetched.size(); at += 300)
      dest->write(c.fetched.substr(at, 300));
    // Meanwhile the old file is as it was, and the new one beside it is the run's.
    const std::vector<std::wstring> during = names();
    // The new file is listed first because "." sorts before the "f" of "file.bin". The rfind from
    // position 0 finds the prefix only at the very start of the name.
    ASSERT_EQ(during.size(), c.old ? 2u : 1u);
    EXPECT_EQ(during.front().rfind(L".vantrel-" + std::to_wstring(GetCurrentProcessId()) + L"-", 0),
              0u)
        << utf8_of(during.front());
    if (c.old) {
      EXPECT_EQ(read_file(at(L"file.bin")), *c.old);
    }
    if (c.stored) {
      dest->store(final);
      EXPECT_TRUE(final.holding());
      dest->write_rest(final);
    }
  }
  // A stored run leaves the fetched bytes under the final name, a failed one the old file, or
  // nothing if there was none. Comparing the whole list of names also catches a new file left
  // behind.
  if (c.stored) {
    EXPECT_EQ(names(), std::vector<std::wstring>{L"file.bin"});
    EXPECT_EQ(read_file(at(L"file.bin")), c.fetched);
  } else if (c.old) {
    EXPECT_EQ(names(), std::vector<std::wstring>{L"file.bin"});
    EXPECT_EQ(read_file(at(L"file.bin")), *c.old);
  } else {
    EXPECT_EQ(names(), std::vector<std::wstring>{});
  }
}

// The LineEndsKept text mixes LF, CR LF, a lone CR and 0x1A, which a Windows text-mode stream
// would change or stop at. The failed runs write their 600 bytes in two blocks of 300 before they
// end.
INSTANTIATE_TEST_SUITE_P(StoreWin32, StoreWin32Fetch,
                         ::testing::ValuesIn(std::vector<fetch_case>{
                             {"NewFile", std::nullopt, every_byte_value(70000), true},
                             {"NewEmptyFile", std::nullopt, "", true},
                             {"OverOldFile", std::string("old\r\ncontent\n"),
                              every_byte_value(1000, 2), true},
                             {"OverEmptyFile", std::string(), "x", true},
                             {"LineEndsKept", std::nullopt, "a\nb\r\nc\r\n\r\x1a", true},
                             {"FailedBeforeStoreKeepsOld", std::string("old\r\ncontent\n"),
                              every_byte_value(600), false},
                             {"FailedNewLeavesNothing", std::nullopt, every_byte_value(600), false},
                         }),
                         case_name());

class StoreWin32 : public Folder {};

TEST_F(StoreWin32, NonAsciiNameIsTheSameOnLinux) {
  const std::string name =
      "Caf\xc3\xa9 \xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1 \xe6\x97\xa5\xe6\x9c\xac.txt";
  // The same name spelled out again in UTF-16, so that the check does not lean on the conversion
  // under test: the bytes C3 A9 above are U+00E9 here.
  const std::wstring wide = L"Caf\u00e9 \u03a9\u03bc\u03ad\u03b3\u03b1 \u65e5\u672c.txt";
  {
    outcome_hold final;
    auto dest = open_destination(utf8_of(folder_) + "\\" + name, {});
    dest->write("bytes");
    dest->store(final);
  }
  EXPECT_EQ(names(), std::vector<std::wstring>{wide});
  EXPECT_EQ(read_file(at(wide)), "bytes");
  const std::optional<std::string> on_linux = linux_path_of(at(wide));
  if (!on_linux) GTEST_SKIP() << "not under Wine: no Linux name to compare";
  // Only the part after the last slash is compared, since the folder's Linux path depends on the
  // Wine prefix. The checks before the skip run on Windows too.
  EXPECT_EQ(on_linux->substr(on_linux->rfind('/') + 1), name);
}

// Asks Wine for the folder's Linux path, opens a destination through it with forward slashes, then
// looks for the file through the Windows path: both must lead to the same folder.
TEST_F(StoreWin32, LinuxPathIsTakenAsDriveZ) {
  const std::optional<std::string> linux_folder = linux_path_of(folder_);
  if (!linux_folder) GTEST_SKIP() << "not under Wine: no Linux path";
  {
    outcome_hold final;
    auto dest = open_destination(*linux_folder + "/linux.bin", {});
    dest->write(every_byte_value(256));
    dest->store(final);
  }
  EXPECT_EQ(names(), std::vector<std::wstring>{L"linux.bin"});
  EXPECT_EQ(read_file(at(L"linux.bin")), every_byte_value(256));
}

TEST_F(StoreWin32, ARunKilledBeforeTheStoreLeavesNothing) {
  // In this style the child starts the test program afresh and runs this test from its beginning,
  // so SetUp and the write of "old" happen in both processes.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  write_file(at(L"file.bin"), "old");
  // TerminateProcess runs no destructors, so the new file has to vanish without the destination's
  // own clean-up. The empty pattern accepts whatever the child wrote to standard error.
  EXPECT_EXIT(
      {
        auto dest = open_destination(path(L"file.bin"), {});
        dest->write(every_byte_value(1000));
        TerminateProcess(GetCurrentProcess(), 9);
      },
      ::testing::ExitedWithCode(9), "");
  EXPECT_EQ(names(), std::vector<std::wstring>{L"file.bin"});
  EXPECT_EQ(read_file(at(L"file.bin")), "old");
}

// Renaming a new file over "first" would leave "second" with the old content, so both names are
// read afterwards. The new content is 5 bytes, shorter than the old, which shows that the old tail
// is cut off too.
TEST_F(StoreWin32, AFileWithSeveralNamesIsOverwrittenAtTheStore) {
  write_file(at(L"first"), "old content, longer than the new");
  // The new name comes first in this call and the existing file second.
  ASSERT_TRUE(CreateHardLinkW(at(L"second").c_str(), at(L"first").c_str(), nullptr))
      << GetLastError();
  {
    outcome_hold final;
    auto dest = open_destination(path(L"first"), {});
    EXPECT_TRUE(dest->holds_data());
    dest->write("new\r\n");
    EXPECT_EQ(read_file(at(L"first")), "old content, longer than the new");
    dest->store(final);
  }
  EXPECT_EQ(names(), (std::vector<std::wstring>{L"first", L"second"}));
  EXPECT_EQ(read_file(at(L"first")), "new\r\n");
  EXPECT_EQ(read_file(at(L"second")), "new\r\n");
}

TEST_F(StoreWin32, KeepExistingRefusesAFileThere) {
  write_file(at(L"kept"), "old");
  // The third argument asks for an existing file to be kept. The refusal comes at opening, before
  // any byte is fetched, hence the setup status rather than the store one.
  const auto refused = failure_of([&] { open_destination(path(L"kept"), {}, true); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->reason, "exists, and --no-clobber keeps it");
  EXPECT_EQ(refused->status, exit_status::setup);
  EXPECT_TRUE(failure_of([&] { refuse_existing_file(path(L"kept")); }));
  EXPECT_FALSE(failure_of([&] { refuse_existing_file(path(L"none")); }));
  EXPECT_EQ(names(), std::vector<std::wstring>{L"kept"});
}

// The name is free when the destination opens and taken before the store, so only the store can
// notice. The 7 bytes in the message are the length of "fetched".
TEST_F(StoreWin32, KeepExistingKeepsAFileMadeMeanwhile) {
  outcome_hold final;
  auto dest = open_destination(path(L"late"), {}, true);
  dest->write("fetched");
  write_file(at(L"late"), "another's");
  const auto failed = failure_of([&] { dest->store(final); });
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, exit_status::store);
  EXPECT_EQ(failed->reason,
            "made meanwhile by another program, and --no-clobber keeps it; the 7 bytes fetched "
            "were not stored");
  // Destroys the destination before the folder is listed, so that its unstored new file would show
  // up if it were left behind.
  dest.reset();
  EXPECT_EQ(names(), std::vector<std::wstring>{L"late"});
  EXPECT_EQ(read_file(at(L"late")), "another's");
}

TEST_F(StoreWin32, RefusesTheDeviceItselfAFolderAndAReadOnlyFile) {
  write_file(at(L"line"), "");
  // The file's own identity is passed as the device's, which brings about the refusal without a
  // serial port.
  const auto device =
      failure_of([&] { open_destination(path(L"line"), identity_of_path(path(L"line"))); });
  ASSERT_TRUE(device);
  EXPECT_EQ(device->reason, "is the serial device itself");
  ASSERT_TRUE(CreateDirectoryW(at(L"sub").c_str(), nullptr));
  const auto folder = failure_of([&] { open_destination(path(L"sub"), {}); });
  // Removed before the assertion, which would leave the test on failure: TearDown deletes only
  // files, and the subfolder would keep the whole folder from being removed.
  RemoveDirectoryW(at(L"sub").c_str());
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->reason, "Is a directory");
  write_file(at(L"ro"), "old");
  ASSERT_TRUE(SetFileAttributesW(at(L"ro").c_str(), FILE_ATTRIBUTE_READONLY));
  const auto read_only = failure_of([&] { open_destination(path(L"ro"), {}); });
  // Cleared before the assertions for the same reason: DeleteFileW fails on a read-only file.
  SetFileAttributesW(at(L"ro").c_str(), FILE_ATTRIBUTE_NORMAL);
  ASSERT_TRUE(read_only);
  EXPECT_EQ(read_only->reason, "Permission denied");
  EXPECT_EQ(read_file(at(L"ro")), "old");
  // Here the parent folder "no" is missing. Only the status is checked, not the wording of the
  // reason.
  const auto missing = failure_of([&] { open_destination(path(L"no\\such"), {}); });
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, exit_status::setup);
  EXPECT_EQ(names(), (std::vector<std::wstring>{L"line", L"ro"}));
}

TEST_F(StoreWin32, IdentityTellsOneFileFromAnother) {
  write_file(at(L"a"), "a");
  write_file(at(L"b"), "b");
  const file_identity a = identity_of_path(path(L"a"));
  EXPECT_TRUE(is_known(a));
  EXPECT_EQ(identity_of_path(path(L"a")).inode, a.inode);
  EXPECT_EQ(identity_of_path(path(L"a")).device, a.device);
  // Both files are on one volume, so it is the inode that has to tell them apart.
  EXPECT_NE(identity_of_path(path(L"b")).inode, a.inode);
  EXPECT_FALSE(is_known(identity_of_path(path(L"none"))));
  // An unknown identity is never the device's.
  EXPECT_FALSE(failure_of([] { refuse_if_the_device("x", {}, {}); }));
}

// Standard output replaced by HANDLE while it lives.
class standard_handle {
 public:
  // The old handle is saved in the initializer list, before the body replaces it. WHICH can be
  // standard input as well as output. Neither handle is closed here; the tests close their own
  // after this object is gone.
  standard_handle(DWORD which, HANDLE handle) : which_(which), old_(GetStdHandle(which)) {
    SetStdHandle(which, handle);
  }
  ~standard_handle() { SetStdHandle(which_, old_); }

 private:
  DWORD which_;
  HANDLE old_;
};

TEST_F(StoreWin32, StandardOutputFileTakesEveryByteAtTheStore) {
  const HANDLE file = CreateFileW(at(L"out").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const std::string fetched = every_byte_value(5000) + "\n\r\n";
  {
    // Declared before the destination so that it is destroyed after it: the standard handle stays
    // replaced for as long as the destination lives.
    const standard_handle output(STD_OUTPUT_HANDLE, file);
    outcome_hold final;
    auto dest = open_destination("-", {});
    EXPECT_FALSE(dest->holds_data());
    dest->write(fetched.substr(0, 4000));
    dest->write(fetched.substr(4000));
    // Nothing may reach the file before the store, even though 4000 bytes and the rest have
    // already been handed over.
    EXPECT_EQ(read_file(at(L"out")), "");
    dest->store(final);
    dest->write_rest(final);
  }
  CloseHandle(file);
  EXPECT_EQ(read_file(at(L"out")), fetched);
  EXPECT_EQ(names(), std::vector<std::wstring>{L"out"});
}

TEST_F(StoreWin32, StandardOutputPipeTakesTheFileOnceTheLineIsGivenBack) {
  HANDLE read_end = nullptr, write_end = nullptr;
  // The buffer of 64 KiB holds the whole content, so the write can finish although this same
  // thread reads the pipe only afterwards.
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 1 << 16));
  const std::string fetched = "a\nb\r\n\x1a" + every_byte_value(256);
  {
    const standard_handle output(STD_OUTPUT_HANDLE, write_end);
    outcome_hold final;
    auto dest = open_destination("-", {});
    dest->write(fetched);
    dest->store(final);
    // Starts at 1 so that the 0 expected below must come from the call. Unlike a file on standard
    // output, a pipe is still empty after store() and gets its bytes from write_rest().
    DWORD waiting = 1;
    ASSERT_TRUE(PeekNamedPipe(read_end, nullptr, 0, nullptr, &waiting, nullptr));
    EXPECT_EQ(waiting, 0u);
    dest->write_rest(final);
  }
  // With the write end closed, the read below fails instead of waiting forever if nothing was
  // written.
  CloseHandle(write_end);
  // Ten bytes more than expected, so that surplus output would show as a difference rather than be
  // cut off.
  std::string got(fetched.size() + 10, '\0');
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(read_end, got.data(), static_cast<DWORD>(got.size()), &read, nullptr));
  CloseHandle(read_end);
  got.resize(read);
  EXPECT_EQ(got, fetched);
}

// A send's source of a given size: read whole, or refused past the limit.
struct source_case {
  std::string name;
  std::size_t size;
  bool refused;
};

class StoreWin32Source : public Folder, public ::testing::WithParamInterface<source_case> {};

// The limit itself is allowed: 65535 bytes are read whole, while 65536 are refused with the path
// as the failure's object.
TEST_P(StoreWin32Source, ReadsWholeUpToTheLimit) {
  const source_case& c = GetParam();
  const std::string bytes = every_byte_value(c.size, 3);
  write_file(at(L"send.bin"), bytes);
  std::string read;
  const auto refused = failure_of([&] { read = read_send_source(path(L"send.bin"), {}, 65535); });
  if (c.refused) {
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->object, path(L"send.bin"));
    EXPECT_EQ(refused->reason, "larger than 65535 bytes, too large to send");
    EXPECT_EQ(refused->status, exit_status::setup);
  } else {
    // The message is evaluated only when the assertion fails, that is, when there is a refusal
    // whose reason can be read.
    ASSERT_FALSE(refused) << refused->reason;
    EXPECT_EQ(read, bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(StoreWin32, StoreWin32Source,
                         ::testing::ValuesIn(std::vector<source_case>{
                             {"Empty", 0, false},
                             {"OneByte", 1, false},
                             {"Largest", 65535, false},
                             {"OneTooMany", 65536, true},
                             {"Large", 1 << 20, true},
                         }),
                         case_name());

TEST_F(StoreWin32, SourceFromStandardInputKeepsEveryByte) {
  const std::string bytes = "a\r\nb\n\x1a" + every_byte_value(3000);
  write_file(at(L"in"), bytes);
  const HANDLE file = CreateFileW(at(L"in").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  std::string read;
  {
    const standard_handle input(STD_INPUT_HANDLE, file);
    source_file source("-", {});
    // Standard input from a regular file has a size known before reading and does not wait on a
    // writer; the pipe test below expects the opposite of both.
    EXPECT_FALSE(source.at_writers_pace());
    EXPECT_EQ(source.size(), bytes.size());
    read = source.read(65536);
  }
  CloseHandle(file);
  EXPECT_EQ(read, bytes);
}

TEST_F(StoreWin32, SourceFromAPipeReadsToItsEnd) {
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 1 << 16));
  const std::string bytes = every_byte_value(1000) + "\r\n";
  DWORD written = 0;
  ASSERT_TRUE(
      WriteFile(write_end, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
  // Closing the write end is what gives the pipe an end; otherwise a source that reads to the end
  // would wait for more. The bytes already written stay readable.
  CloseHandle(write_end);
  std::string read;
  {
    const standard_handle input(STD_INPUT_HANDLE, read_end);
    source_file source("-", {});
    EXPECT_TRUE(source.at_writers_pace());
    EXPECT_FALSE(source.size());
    read = source.read(65536);
  }
  CloseHandle(read_end);
  EXPECT_EQ(read, bytes);
}

TEST_F(StoreWin32, SourceRefusesTheDeviceItselfAFolderAndAMissingFile) {
  write_file(at(L"line"), "x");
  // The refusal has to come from the constructor, as the object is a temporary that is never read
  // from.
  const auto device =
      failure_of([&] { source_file(path(L"line"), identity_of_path(path(L"line"))); });
  ASSERT_TRUE(device);
  EXPECT_EQ(device->reason, "is the serial device itself");
  ASSERT_TRUE(CreateDirectoryW(at(L"sub").c_str(), nullptr));
  const auto folder = failure_of([&] { source_file(path(L"sub"), {}); });
  // Removed before the assertion can end the test, since TearDown does not remove subfolders.
  RemoveDirectoryW(at(L"sub").c_str());
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->reason, "Is a directory");
  const auto missing = failure_of([&] { source_file(path(L"none"), {}); });
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->object, path(L"none"));
  EXPECT_EQ(missing->status, exit_status::setup);
}

}  // namespace
}  // namespace vantrel
