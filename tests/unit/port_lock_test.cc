// In-process tests of the UUCP lock files, in a lock folder of the test's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "link/base/failure.h"
#include "link/lock/port_holder_posix.h"
#include "link/lock/port_lock_posix.h"
#include "link/platform/lock_table_linux.h"
#include "link/signal/interrupt.h"
#include "rig.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using kind = lock_file::kind;

// A pid that no process has: a child that has been reaped.
pid_t dead_pid() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

std::string binary(pid_t pid) {
  const int value = pid;
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

std::string padded(pid_t pid) {
  std::string text = std::to_string(pid);
  return std::string(10 - text.size(), ' ') + text + "\n";
}

// As minicom writes it: "%10ld minicom %.20s\n", the pid, its name and the user.
std::string minicom(pid_t pid) {
  std::string text = std::to_string(pid);
  return std::string(10 - text.size(), ' ') + text + " minicom root\n";
}

// Writes CONTENT to PATH with a time an hour back: a lock made long ago.
void write_long_ago(const std::string& path, const std::string& content) {
  test::write_file(path, content);
  timespec times[2] = {};
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= 3600;
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct read_case {
  std::string name;
  std::function<void(const std::string& path)> make;
  kind what;
  std::function<pid_t()> pid = [] { return 0; };
  // The process may be alive or not: what counts is the pid read.
  bool any_process = false;
  std::string reason = {};  // unseen: why
  // Judged by its age: the file must be read within a few seconds of its writing.
  bool just_made = false;
};

class ReadLock : public ::testing::TestWithParam<read_case> {};

// What a lock file says, whatever form another program wrote it in, and what is no lock.
TEST_P(ReadLock, TellsWhoHoldsIt) {
  const auto& c = GetParam();
  test::temp_dir folder;
  const std::string path = folder / "LCK..ttyS1";
  const auto written = std::chrono::system_clock::now();
  c.make(path);
  const lock_file lock = read_lock(path);
  if (c.just_made && std::chrono::system_clock::now() - written >=
                         std::chrono::seconds(lock_written_within_seconds)) {
    GTEST_SKIP() << "the lock was read too late to be seen as just made";
  }
  if (c.any_process) {
    EXPECT_TRUE(lock.what == kind::live || lock.what == kind::stale) << lock.reason;
    EXPECT_EQ(lock.pid, c.pid());
    return;
  }
  EXPECT_EQ(lock.what, c.what) << lock.reason;
  if (c.what == kind::live || c.what == kind::own) {
    EXPECT_EQ(lock.pid, c.pid());
  }
  if (c.what == kind::unseen) {
    EXPECT_EQ(lock.reason, c.reason);
  }
}

INSTANTIATE_TEST_SUITE_P(
    PortLock, ReadLock,
    ::testing::ValuesIn(std::vector<read_case>{
        {"Nothing", [](const std::string&) {}, kind::none},
        {"TenCharactersOfText", [](const std::string& p) { test::write_file(p, padded(1)); },
         kind::live, [] { return pid_t{1}; }},
        // As long as the binary form, but text.
        {"FourBytesOfText", [](const std::string& p) { test::write_file(p, "  1\n"); }, kind::live,
         [] { return pid_t{1}; }},
        {"TextWithoutNewline", [](const std::string& p) { test::write_file(p, "1"); }, kind::live,
         [] { return pid_t{1}; }},
        // The pid's line, and more lines that some programs add.
        {"TextWithMoreLines", [](const std::string& p) { test::write_file(p, "  1\nprog\n"); },
         kind::live, [] { return pid_t{1}; }},
        {"TextWithLeadingZero", [](const std::string& p) { test::write_file(p, "0001\n"); },
         kind::live, [] { return pid_t{1}; }},
        {"TextOfADeadProcess",
         [](const std::string& p) { test::write_file(p, padded(dead_pid())); }, kind::stale},
        {"Binary", [](const std::string& p) { test::write_file(p, binary(1)); }, kind::live,
         [] { return pid_t{1}; }},
        {"BinaryOfADeadProcess",
         [](const std::string& p) { test::write_file(p, binary(dead_pid())); }, kind::stale},
        // "1\n\0\0": digits and a newline come first, but the whole is no text.
        {"BinaryWithANewlineByte", [](const std::string& p) { test::write_file(p, binary(2609)); },
         kind::stale, [] { return pid_t{2609}; }, true},
        {"OwnPid", [](const std::string& p) { test::write_file(p, padded(getpid())); }, kind::own,
         [] { return getpid(); }},
        {"Minicom", [](const std::string& p) { test::write_file(p, minicom(1)); }, kind::live,
         [] { return pid_t{1}; }},
        {"MinicomOfADeadProcess",
         [](const std::string& p) { test::write_file(p, minicom(dead_pid())); }, kind::stale},
        {"PidAndNameWithoutNewline", [](const std::string& p) { test::write_file(p, "1 picocom"); },
         kind::live, [] { return pid_t{1}; }},
        {"CrLf", [](const std::string& p) { test::write_file(p, "         1\r\n"); },
         kind::live, [] { return pid_t{1}; }},
        // As long as the binary form, with a byte that is no digit.
        {"FourBytesWithCrLf", [](const std::string& p) { test::write_file(p, "01\r\n"); },
         kind::live, [] { return pid_t{1}; }},
        {"TabsBeforeThePid", [](const std::string& p) { test::write_file(p, "\t\t1\n"); },
         kind::live, [] { return pid_t{1}; }},
        // Beyond the first block that is read.
        {"ManySpacesBeforeThePid",
         [](const std::string& p) { test::write_file(p, std::string(5000, ' ') + "1\n"); },
         kind::live, [] { return pid_t{1}; }},
        {"EmptyJustMade", [](const std::string& p) { test::write_file(p, ""); }, kind::unseen,
         [] { return pid_t{0}; }, false, "no pid in it yet", true},
        {"BlanksJustMade", [](const std::string& p) { test::write_file(p, "      \n"); },
         kind::unseen, [] { return pid_t{0}; }, false, "no pid in it yet", true},
        {"EmptyLongAgo", [](const std::string& p) { write_long_ago(p, ""); }, kind::stale},
        {"BlanksLongAgo", [](const std::string& p) { write_long_ago(p, "      \n"); },
         kind::stale},
        // Only a program that writes its pid later makes its lock empty: one of long ago
        // that holds a pid is judged by it.
        {"LiveLongAgo", [](const std::string& p) { write_long_ago(p, padded(1)); }, kind::live,
         [] { return pid_t{1}; }},
        {"NoPid", [](const std::string& p) { test::write_file(p, "locked by someone\n"); },
         kind::unseen, [] { return pid_t{0}; }, false, "no pid in its text"},
        {"NegativeNumber", [](const std::string& p) { test::write_file(p, "-1\n"); }, kind::unseen,
         [] { return pid_t{0}; }, false, "no pid in its text"},
        {"TooLargeAPid",
         [](const std::string& p) { test::write_file(p, "99999999999999999999\n"); }, kind::stale},
        {"BinaryZero", [](const std::string& p) { test::write_file(p, binary(0)); }, kind::stale},
        {"Fifo", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); },
         kind::not_a_lock},
        {"SymbolicLinkToALiveLock",
         [](const std::string& p) {
           test::write_file(p + ".target", padded(1));
           fs::create_symlink(p + ".target", p);
         },
         kind::not_a_lock},
        {"Folder", [](const std::string& p) { fs::create_directory(p); }, kind::not_a_lock},
    }),
    test::case_name());

// The file at PATH now: its inode and content.
std::string identity(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return "none";
  std::ostringstream text;
  text << info.st_ino << " " << test::read_file(path);
  return text.str();
}

struct removal_case {
  std::string name;
  std::string judged;    // the content of the lock when it was judged
  std::string replaced;  // what another program put in its place since then; empty: nothing
  removal result;
};

class RemoveLockFile : public ::testing::TestWithParam<removal_case> {};

// A lock goes only while it is the file that was judged: a lock that another program put in
// its place after the judging, live or not, is back in place, the very same file.
TEST_P(RemoveLockFile, RemovesOnlyTheFileJudged) {
  const auto& c = GetParam();
  test::temp_dir folder;
  const std::string path = folder / "LCK..ttyS1";
  test::write_file(path, c.judged);
  const lock_file judged = read_lock(path);
  if (!c.replaced.empty()) {
    test::write_file(path + ".new", c.replaced);
    fs::rename(path + ".new", path);
  }
  const std::string before = identity(path);
  const std::string aside = folder / "LTMP.aside";
  test::write_file(aside, "");
  const bool removed = c.result == removal::removed;
  EXPECT_EQ(remove_lock_file(path, judged, aside), c.result);
  EXPECT_EQ(identity(path), removed ? "none" : before);
  EXPECT_FALSE(fs::exists(aside)) << "the lock was left aside";
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()),
            removed ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    PortLock, RemoveLockFile,
    ::testing::ValuesIn(std::vector<removal_case>{
        {"Stale", "2147483000\n", "", removal::removed},
        {"StaleReplacedByALiveOne", "2147483000\n", padded(1), removal::replaced},
        {"StaleReplacedByAnotherStaleOne", "2147483000\n", "2147483001\n", removal::replaced},
        {"OwnLock", padded(getpid()), "", removal::removed},
        {"OwnLockReplacedByALiveOne", padded(getpid()), padded(1), removal::replaced},
    }),
    test::case_name());

struct race_case {
  std::string name;
  std::string moved;  // what is moved aside: the lock judged, or one put in its place since
  removal result;
};

class LockMadeWhileMovedAside : public ::testing::TestWithParam<race_case> {};

// In the moment the lock is aside, the path is free, and another program may make its lock
// there: that one stays, whatever was moved, and nothing is left aside.
TEST_P(LockMadeWhileMovedAside, Stays) {
  const auto& c = GetParam();
  test::temp_dir folder;
  const std::string path = folder / "LCK..ttyS1";
  test::write_file(path, "2147483000\n");
  const lock_file judged = read_lock(path);
  ASSERT_EQ(judged.what, kind::stale);
  if (c.moved != "2147483000\n") {
    test::write_file(path + ".new", c.moved);
    fs::rename(path + ".new", path);
  }
  const std::string aside = folder / "LTMP.aside";
  test::write_file(aside, "");
  ASSERT_TRUE(move_lock_aside(path, aside));
  // As another program makes it: created anew, with its pid.
  test::write_file(path, minicom(1));
  const std::string made = identity(path);
  EXPECT_EQ(settle_moved_lock(path, judged, aside), c.result);
  EXPECT_EQ(identity(path), made) << "the lock made meanwhile was replaced";
  EXPECT_FALSE(fs::exists(aside)) << "the moved lock was left aside";
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

INSTANTIATE_TEST_SUITE_P(PortLock, LockMadeWhileMovedAside,
                         ::testing::ValuesIn(std::vector<race_case>{
                             {"TheStaleOneJudged", "2147483000\n", removal::removed},
                             {"ALiveOnePutInItsPlace", padded(1), removal::replaced},
                             {"AnotherStaleOnePutInItsPlace", "2147483001\n", removal::replaced},
                         }),
                         test::case_name());

// Runs that take over the same stale lock at once: one holds the port, and keeps its lock
// until it gives it back; no other takes one. A run that moved another's new lock aside
// while a third made its own in the free path would drop the second's, which then ran on
// without one. Each run reports, then looks again once all have reported.
TEST(PortLock, RunsTakingOverOneStaleLockAtOnceLeaveOneHolder) {
  constexpr int runs = 6;
  test::temp_dir devices;
  const std::string device = devices / "ttyS1";
  test::write_file(device, "");
  for (int round = 0; round < 50; ++round) {
    test::temp_dir folder;
    const std::string path = folder / "LCK..ttyS1";
    test::write_file(path, "2147483000\n");
    int start[2], told[2], again[2];
    ASSERT_EQ(pipe(start), 0);
    ASSERT_EQ(pipe(told), 0);
    ASSERT_EQ(pipe(again), 0);
    for (int run = 0; run < runs; ++run) {
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child != 0) continue;
      close(start[1]);
      close(again[1]);
      char byte = 0;
      (void)!read(start[0], &byte, 1);
      interrupt::scope interrupts;
      uucp_lock lock;
      bool held = false;
      test::failure_of([&] {
        lock.take(device, nullptr, folder.path().string());
        held = read_lock(path).what == kind::own;
      });
      byte = held ? 'H' : '-';
      (void)!write(told[1], &byte, 1);
      (void)!read(again[0], &byte, 1);
      byte = held && read_lock(path).what != kind::own ? 'L' : '.';
      (void)!write(told[1], &byte, 1);
      _exit(0);
    }
    close(start[0]);
    close(start[1]);  // all start at once
    close(told[1]);
    close(again[0]);
    std::string reports;
    char byte = 0;
    while (reports.size() < runs && read(told[0], &byte, 1) == 1) reports += byte;
    close(again[1]);  // all look again
    while (read(told[0], &byte, 1) == 1) reports += byte;
    close(told[0]);
    while (wait(nullptr) > 0) {
    }
    EXPECT_EQ(std::count(reports.begin(), reports.end(), 'H'), 1)
        << "round " << round << ": " << reports;
    EXPECT_EQ(reports.find('L'), std::string::npos) << "round " << round << ": " << reports;
    if (HasFailure()) break;
  }
}

// What a run that was killed while it took or removed its lock left beside the locks goes
// with the next run that takes one; the files of live processes, and others', stay.
TEST(PortLock, TemporariesOfDeadRunsAreRemoved) {
  test::temp_dir folder, devices;
  const std::string device = devices / "ttyS1";
  test::write_file(device, "");
  const std::string dead = lock_temporary_prefix(dead_pid()) + "Ab12Cd";
  const std::vector<std::string> kept = {
      lock_temporary_prefix(1) + "Ab12Cd",
      lock_temporary_prefix(getpid()) + "Ab12Cd",
      "LTMP.vantrel.Ab12Cd",
      "LTMP.12345",
      "LCK..ttyS0",
  };
  test::write_file(folder / dead, padded(1));
  for (const auto& name : kept) test::write_file(folder / name, padded(1));
  const std::string before = test::folder_state(folder.path().string());
  interrupt::scope interrupts;
  {
    uucp_lock lock;
    lock.take(device, nullptr, folder.path().string());
    EXPECT_FALSE(fs::exists(folder / dead));
  }
  test::write_file(folder / dead, padded(1));
  EXPECT_EQ(test::folder_state(folder.path().string()), before);
}

struct take_case {
  std::string name;
  std::string before;  // the lock file's content; empty: none
  bool taken;
  bool full_at_end = false;  // the folder takes no new file by the time the lock goes
  // Another program's live lock stands in place of the run's by then, as one put there by a
  // program that judged the run's lock stale.
  bool replaced_at_end = false;
};

// Fills FOLDER with empty files until it takes no more; how many it took.
int fill_up(const fs::path& folder) {
  int made = 0;
  for (;; ++made) {
    const int fd = ::open((folder / ("filler-" + std::to_string(made))).c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return made;
    ::close(fd);
  }
}

class TakeLock : public ::testing::TestWithParam<take_case> {};

// The run's lock, in a folder of the test's own: taken where there is none or a stale one,
// refused beside a live one, and removed at the end, unless another program's lock has taken
// its place, which stays; nothing else is left in the folder.
TEST_P(TakeLock, TakesOnlyWhatIsFree) {
  const auto& c = GetParam();
  test::temp_dir folder, devices;
  const std::string device = devices / "ttyS1";
  test::write_file(device, "");
  const std::string path = folder / "LCK..ttyS1";
  // A folder of few inodes, seen by this process only, that can be filled up.
  std::optional<test::private_tmpfs> small;
  if (c.full_at_end) {
    small.emplace(folder.path().string(), "64k,nr_inodes=32");
    if (!small->mounted()) GTEST_SKIP() << "no file system of the test's own: " << small->reason();
  }
  if (!c.before.empty()) test::write_file(path, c.before);
  interrupt::scope interrupts;
  std::ostringstream warnings;
  int fillers = 0;
  {
    uucp_lock lock;
    if (!c.taken) {
      EXPECT_THROW(lock.take(device, &warnings, folder.path().string()), failure);
      EXPECT_EQ(test::read_file(path), c.before);
      EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
      return;
    }
    lock.take(device, &warnings, folder.path().string());
    EXPECT_EQ(test::read_file(path), padded(getpid()));
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
    if (c.replaced_at_end) {
      test::write_file(path + ".new", padded(1));
      fs::rename(path + ".new", path);
    }
    if (c.full_at_end) fillers = fill_up(folder.path());
  }
  for (int i = 0; i < fillers; ++i) fs::remove(folder.path() / ("filler-" + std::to_string(i)));
  if (c.replaced_at_end) {
    ASSERT_TRUE(fs::exists(path)) << "another program's lock was removed";
    EXPECT_EQ(test::read_file(path), padded(1));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
  } else {
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    EXPECT_TRUE(fs::is_empty(folder.path()));
  }
  EXPECT_EQ(warnings.str(), "");
}

INSTANTIATE_TEST_SUITE_P(PortLock, TakeLock,
                         ::testing::ValuesIn(std::vector<take_case>{
                             {"None", "", true},
                             {"Stale", "2147483000\n", true},
                             {"StaleBinary", binary(2147483000), true},
                             {"Live", padded(1), false},
                             {"LiveInFourBytesOfText", "  1\n", false},
                             {"RemovedFromAFullFolder", "", true, true},
                             {"AnotherProgramsInItsPlaceStays", "", true, false, true},
                             {"AnotherProgramsInItsPlaceInAFullFolderStays", "", true, true, true},
                         }),
                         test::case_name());

// /proc/locks names a lock's file by its file system's numbers in hex and its inode; a
// process that waits for the lock has "->" before its kind and holds none.
TEST(PortLock, FlockHoldersAreReadFromTheKernelsTable) {
  const std::string locks =
      "1: FLOCK  ADVISORY  WRITE 300 00:1a:42 0 EOF\n"
      "1: -> FLOCK  ADVISORY  WRITE 301 00:1a:42 0 EOF\n"
      "2: POSIX  ADVISORY  WRITE 302 00:1a:42 0 EOF\n"
      "3: FLOCK  ADVISORY  WRITE 303 00:1b:42 0 EOF\n"
      "4: FLOCK  ADVISORY  WRITE 304 00:1a:420 0 EOF\n"
      "5: OFDLCK ADVISORY  WRITE -1 00:1a:42 0 EOF\n"
      "6: FLOCK  ADVISORY  READ  305 103:1a0:42 0 EOF\n"
      "7: FLOCK  ADVISORY  READ  306 103:1a0:42 0 EOF\n";
  EXPECT_EQ(flock_holders_in(locks, makedev(0, 0x1a), 42), std::vector<pid_t>{300});
  EXPECT_EQ(flock_holders_in(locks, makedev(0x103, 0x1a0), 42), (std::vector<pid_t>{305, 306}));
  EXPECT_EQ(flock_holders_in(locks, makedev(0, 0x1a), 7), std::vector<pid_t>{});
  // A record lock counts among locks of any kind; an open file's has no process.
  EXPECT_EQ(lock_holders_in(locks, makedev(0, 0x1a), 42), (std::vector<pid_t>{300, 302, -1}));
  EXPECT_EQ(lock_holders_in(locks, makedev(0, 0x1a), 7), std::vector<pid_t>{});
}

// A child that holds the file at PATH open, and a flock() on it where LOCKS; it ends when
// the test closes its end of DONE.
pid_t holding_child(const std::string& path, bool locks, int ready, int done_read, int done_write) {
  const pid_t child = fork();
  if (child != 0) return child;
  // Async-signal-safe calls only, in a child of a process that may have threads.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || (locks && flock(fd, LOCK_EX | LOCK_NB) != 0)) _exit(1);
  (void)!write(ready, "y", 1);
  close(done_write);
  char end;
  (void)!read(done_read, &end, 1);
  _exit(0);
}

// The holder of the lock is named, not a process that merely has the file open, even one
// that /proc lists first.
TEST(PortLock, FlockHolderIsTheProcessThatHoldsTheLock) {
  skip_unless_platform(other_processes);
  test::temp_dir folder;
  const std::string path = folder / "port";
  test::write_file(path, "");
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(lock_holder(info.st_dev, info.st_ino), 0);
  int ready[2], done[2];
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(done, O_CLOEXEC), 0);
  const pid_t opener = holding_child(path, false, ready[1], done[0], done[1]);
  const pid_t holder = holding_child(path, true, ready[1], done[0], done[1]);
  ASSERT_GT(opener, 0);
  ASSERT_GT(holder, 0);
  char held[2] = {};
  ASSERT_EQ(read(ready[0], held, 1), 1);
  ASSERT_EQ(read(ready[0], held + 1, 1), 1);
  EXPECT_EQ(lock_holder(info.st_dev, info.st_ino), holder);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
  waitpid(opener, nullptr, 0);
  waitpid(holder, nullptr, 0);
}

// Every name of a device shares one lock, named as the kernel names the device.
TEST(PortLock, PathFollowsTheDevicesLinks) {
  test::temp_dir dev;
  test::write_file(dev / "ttyUSB0", "");
  fs::create_directories(dev.path() / "serial/by-id");
  fs::create_symlink("../../ttyUSB0", dev.path() / "serial/by-id/usb-Portfolio-if00");
  EXPECT_EQ(uucp_lock_path(dev / "serial/by-id/usb-Portfolio-if00", "/L"), "/L/LCK..ttyUSB0");
  EXPECT_EQ(uucp_lock_path(dev / "ttyUSB0", "/L"), "/L/LCK..ttyUSB0");
  // A device that is not there keeps its own name: its open fails anyway.
  EXPECT_EQ(uucp_lock_path("/dev/vantrel-none", "/L"), "/L/LCK..vantrel-none");
}

}  // namespace
}  // namespace vantrel
