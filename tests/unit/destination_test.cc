// In-process tests of the two ways a fetched file is stored: replaced whole through a new
// file beside it, or overwritten in place once it has all arrived. Either way the user's
// file is untouched until store(), and a destination left before it leaves no trace.
#include "link/store/destination.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/base/exit_status.h"
#include "link/base/failure.h"
#include "link/path/file_identity_posix.h"
#include "link/path/local_path.h"
#include "link/signal/interrupt.h"
#include "link/signal/signal_hold.h"
#include "link/store/destination_posix.h"
#include "link/stream/fd_stream_posix.h"
#include "rig.h"

namespace vantrel {
namespace {

using test::failure_of;
using test::folder_state;
using test::read_file;
using test::temp_dir;
using test::write_file;

const std::string received_file = test::every_byte_value(600, 3);

// Takes the file into DEST in blocks of at most 256 bytes and the empty end block, as a
// fetch does.
void receive_all(destination& dest, const std::string& data) {
  for (std::size_t received = 0; received < data.size(); received += 256) {
    dest.write(std::string_view(data).substr(received, 256));
  }
}

// Entries of FOLDER named like the new file of a replace.
std::size_t new_files_in(const std::string& folder) {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(".vantrel-")) ++count;
  }
  return count;
}

// True when FILE is on another file than the one DEST names: a new file beside it, named or
// not, is being written rather than the old one itself.
bool writes_a_new_file(const fd_stream& file, const std::string& dest) {
  struct stat written {};
  struct stat old {};
  EXPECT_EQ(fstat(file.fd(), &written), 0);
  if (stat(dest.c_str(), &old) != 0) return true;
  return old.st_dev != written.st_dev || old.st_ino != written.st_ino;
}

// The folder's state without the new file of a replace.
std::string user_files(const std::string& folder) {
  std::string state = folder_state(folder);
  std::string kept;
  std::size_t at = 0;
  while (at < state.size()) {
    std::size_t end = state.find('\n', at);
    end = end == std::string::npos ? state.size() : end + 1;
    if (state.compare(at, 9, ".vantrel-") != 0) kept.append(state, at, end - at);
    at = end;
  }
  return kept;
}

mode_t mode_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

struct strategy_case {
  std::string name;
  // Makes what is there before the run; the destination path is DIR/"dest".
  std::function<void(const temp_dir&)> prepare;
  bool replaced;    // through a new file beside it, rather than overwritten in place
  bool holds_data;  // the old file has content worth keeping
  // Names in DIR that show the new content once stored.
  std::vector<std::string> stored_as;
  mode_t mode;               // of the stored file; 0: as a new file gets it
  bool access_list = false;  // the old file carries one, which must stay
};

class Strategy : public ::testing::TestWithParam<strategy_case> {
 protected:
  std::unique_ptr<destination> open(const temp_dir& dir) {
    struct stat device {};
    EXPECT_EQ(stat("/dev/null", &device), 0);
    return open_destination(dir / "dest", identity_of(device), file_);
  }

  interrupt::scope interrupts_;
  fd_stream file_;
};

TEST_P(Strategy, StoresWholeOnlyAtTheEnd) {
  const auto& c = GetParam();
  temp_dir dir;
  if (c.access_list) skip_unless_platform(access_lists);
  c.prepare(dir);
  const std::string list = test::access_list_of(dir / "dest");
  if (c.access_list && list.empty()) GTEST_SKIP() << "no access control lists here";
  const std::string before = folder_state(dir.path());
  auto dest = open(dir);
  EXPECT_EQ(dest->holds_data(), c.holds_data);
  receive_all(*dest, received_file);
  EXPECT_EQ(writes_a_new_file(file_, dir / "dest"), c.replaced);
  EXPECT_EQ(user_files(dir.path()), before) << "changed before the store";

  outcome_hold final;
  dest->store(final);
  dest.reset();
  EXPECT_EQ(new_files_in(dir.path()), 0u);
  for (const auto& name : c.stored_as) {
    EXPECT_TRUE(read_file(dir / name) == received_file) << name;
    EXPECT_EQ(mode_of(dir / name), c.mode ? c.mode : 0666 & ~test::current_umask()) << name;
  }
  EXPECT_EQ(test::access_list_of(dir / "dest"), list);
}

TEST_P(Strategy, LeftBeforeTheStoreLeavesNoTrace) {
  temp_dir dir;
  GetParam().prepare(dir);
  const std::string before = folder_state(dir.path());
  auto dest = open(dir);
  receive_all(*dest, received_file);
  dest.reset();
  EXPECT_EQ(folder_state(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Destination, Strategy,
                         ::testing::ValuesIn(std::vector<strategy_case>{
                             {"NewFile", [](const temp_dir&) {}, true, false, {"dest"}, 0},
                             {"EmptyFile",
                              [](const temp_dir& dir) { write_file(dir / "dest", ""); },
                              true,
                              false,
                              {"dest"},
                              0},
                             {"FileWithContent",
                              [](const temp_dir& dir) {
                                write_file(dir / "dest", "old content");
                                chmod((dir / "dest").c_str(), 0640);
                              },
                              true,
                              true,
                              {"dest"},
                              0640},
                             {"LinkToAFile",
                              [](const temp_dir& dir) {
                                write_file(dir / "real", "old content");
                                chmod((dir / "real").c_str(), 0600);
                                ASSERT_EQ(symlink("real", (dir / "dest").c_str()), 0);
                              },
                              true,
                              true,
                              {"real", "dest"},
                              0600},
                             {"FileWithTwoNames",
                              [](const temp_dir& dir) {
                                write_file(dir / "dest", "old content");
                                chmod((dir / "dest").c_str(), 0604);
                                ASSERT_EQ(link((dir / "dest").c_str(), (dir / "other").c_str()), 0);
                              },
                              false,
                              true,
                              {"dest", "other"},
                              0604},
                             // The list would not pass to a new file: the old one is written.
                             {"FileWithAnAccessList",
                              [](const temp_dir& dir) {
                                write_file(dir / "dest", "old content");
                                chmod((dir / "dest").c_str(), 0600);
                                test::grant_access_list(dir / "dest", 65534);
                              },
                              false,
                              true,
                              {"dest"},
                              0660,
                              true},
                         }),
                         test::case_name());

struct refusal_case {
  std::string name;
  std::function<std::string(const temp_dir&)> prepare;  // returns the destination path
  std::string reason;
};

class Refusal : public ::testing::TestWithParam<refusal_case> {};

TEST_P(Refusal, RefusesBeforeTheExchange) {
  temp_dir dir;
  const std::string path = GetParam().prepare(dir);
  const std::string before = folder_state(dir.path());
  struct stat device {};
  ASSERT_EQ(stat("/dev/null", &device), 0);
  interrupt::scope interrupts;
  fd_stream file;
  const auto refused = failure_of([&] { open_destination(path, identity_of(device), file); });
  EXPECT_TRUE(refused) << "accepted";
  if (refused) {
    EXPECT_EQ(refused->object, path.empty() ? "''" : path);
    EXPECT_EQ(refused->reason, GetParam().reason);
    EXPECT_EQ(refused->status, exit_status::setup);
  }
  EXPECT_EQ(folder_state(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Destination, Refusal,
    ::testing::ValuesIn(std::vector<refusal_case>{
        {"EmptyPath", [](const temp_dir&) { return std::string(); }, "No such file or directory"},
        {"MissingFolder", [](const temp_dir& dir) { return dir / "none/dest"; },
         "No such file or directory"},
        {"TheDeviceItself", [](const temp_dir&) { return std::string("/dev/null"); },
         "is the serial device itself"},
        {"AFolder",
         [](const temp_dir& dir) {
           mkdir((dir / "sub").c_str(), 0755);
           return dir / "sub";
         },
         "Is a directory"},
    }),
    test::case_name());

struct descriptor_name_case {
  std::string name;
  // The path that names descriptor N of this process, made in DIR (a link, say); OTHER is
  // the id of another thread of this process.
  std::function<std::string(int n, const temp_dir& dir, pid_t other)> path;
  bool own;  // it names this process's own descriptor
};

std::string pid() { return std::to_string(getpid()); }

// The id of a thread of this process besides the one that asks, for as long as it lives.
class other_thread {
 public:
  other_thread() : thread_([this] { run(); }) {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [&] { return tid_ != 0; });
  }
  ~other_thread() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  pid_t tid() const { return tid_; }

 private:
  void run() {
    std::unique_lock<std::mutex> hold(mutex_);
    tid_ = gettid();
    changed_.notify_all();
    changed_.wait(hold, [&] { return done_; });
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  pid_t tid_ = 0;
  bool done_ = false;
  std::thread thread_;
};

class DescriptorName : public ::testing::TestWithParam<descriptor_name_case> {};

// Every name of this process's fd table names its own descriptor: the file goes through an
// open one, and a standard one found closed is refused however it is spelt.
TEST_P(DescriptorName, IsKnownForTheRunsOwn) {
  const auto& c = GetParam();
  if (c.name.find("Thread") != std::string::npos || c.name.find("Task") != std::string::npos) {
    skip_unless_platform(descriptor_paths);
  }
  const other_thread beside;
  temp_dir dir;
  const int fd = test::memory_file("");
  const std::string open_one = c.path(fd, dir, beside.tid());
  EXPECT_EQ(standard_descriptor_named(open_one), c.own ? fd : -1) << open_one;
  close(fd);

  closed_descriptors closed;
  closed.standard[STDIN_FILENO] = true;
  temp_dir other;
  const std::string closed_one = c.path(STDIN_FILENO, other, beside.tid());
  const auto refused = failure_of([&] { refuse_closed_descriptor(closed_one, true, closed); });
  EXPECT_EQ(refused.has_value(), c.own)
      << closed_one << (c.own ? " was not" : " was") << " refused";
  if (refused) {
    EXPECT_EQ(refused->object, closed_one);
    EXPECT_EQ(refused->reason, "standard input is closed");
    EXPECT_EQ(refused->status, exit_status::setup);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Destination, DescriptorName,
    ::testing::ValuesIn(std::vector<descriptor_name_case>{
        {"DevFd", [](int n, const temp_dir&, pid_t) { return "/dev/fd/" + std::to_string(n); },
         true},
        {"ProcSelf",
         [](int n, const temp_dir&, pid_t) { return "/proc/self/fd/" + std::to_string(n); }, true},
        {"ProcThreadSelf",
         [](int n, const temp_dir&, pid_t) { return "/proc/thread-self/fd/" + std::to_string(n); },
         true},
        {"ProcPid",
         [](int n, const temp_dir&, pid_t) {
           return "/proc/" + pid() + "/fd/" + std::to_string(n);
         },
         true},
        {"ProcPidTaskTid",
         [](int n, const temp_dir&, pid_t) {
           return "/proc/" + pid() + "/task/" + std::to_string(gettid()) + "/fd/" +
                  std::to_string(n);
         },
         true},
        // Its threads share the table.
        {"ProcPidTaskOfAnotherThread",
         [](int n, const temp_dir&, pid_t other) {
           return "/proc/" + pid() + "/task/" + std::to_string(other) + "/fd/" + std::to_string(n);
         },
         true},
        {"LinkToProcThreadSelf",
         [](int n, const temp_dir& dir, pid_t) {
           const std::string link = dir / "fd";
           EXPECT_EQ(symlink(("/proc/thread-self/fd/" + std::to_string(n)).c_str(), link.c_str()),
                     0);
           return link;
         },
         true},
        {"LinkToTheFolderProcThreadSelfFd",
         [](int n, const temp_dir& dir, pid_t) {
           EXPECT_EQ(symlink("/proc/thread-self/fd", (dir / "fds").c_str()), 0);
           return dir / ("fds/" + std::to_string(n));
         },
         true},
        // Another process's table, and what is no table at all, name none of the run's.
        {"AnotherProcess",
         [](int n, const temp_dir&, pid_t) {
           return "/proc/" + std::to_string(getppid()) + "/fd/" + std::to_string(n);
         },
         false},
        {"ProcSelfFdinfo",
         [](int n, const temp_dir&, pid_t) { return "/proc/self/fdinfo/" + std::to_string(n); },
         false},
    }),
    test::case_name());

}  // namespace
}  // namespace vantrel
