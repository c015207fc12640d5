// End-to-end tests of a store in place: runs of the built vantrel on a pseudo-terminal.
// A file written in place (one with several links, or in a folder that takes no new file)
// ends with its old content whole or its new content whole, whatever stops the store, and
// an empty answer never wipes out a file with content.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "preload.h"
#include "rig.h"
#include "sim/endpoint.h"
#include "sim/pseudo_terminal.h"
#include "sim/session.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

enum class in_place { hard_link, no_new_file };
enum class fault {
  disk_full,
  file_size_limit,
  terminate_while_overwriting,
  close_fails,
  // Full even for the old file's own blocks, as a copy-on-write file system can be, and
  // for the copy of the received file, wherever it goes.
  full_while_overwriting
};

struct overwrite_case {
  std::string name;
  in_place kind;
  fault what;
  std::size_t old_size = 10;
  std::size_t new_size = 5 << 20;
  rlim_t limit = 100000;   // for the file-size limit
  rlim_t hard_limit = 0;   // above the limit, when not 0; else the same
  std::string file = "a";  // the destination's name
};

// Waits, as the Portfolio, until PATH has grown past OLD_SIZE: the overwrite has begun. Gives
// up when the run RUN has ended first.
void wait_for_growth(const std::string& path, off_t old_size, pid_t run) {
  for (;;) {
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && info.st_size > old_size) return;
    const char state = process_state(run);
    if (state == 'Z' || state == 0) return;
    std::this_thread::yield();
  }
}

class Overwrite : public ::testing::TestWithParam<overwrite_case> {};

TEST_P(Overwrite, LeavesTheOldFileOrTheNewOneWhole) {
  const auto& c = GetParam();
  rig line;
  fs::path home = line.dir().path() / "home";
  fs::create_directory(home);
  std::optional<private_tmpfs> small;
  if (c.what == fault::disk_full) {
    small.emplace(home.string(), "128k");
    if (!small->mounted()) GTEST_SKIP() << "no small file system here: " << small->reason();
  }
  const std::string dest = (home / c.file).string();
  const std::string old_content = every_byte_value(c.old_size, 32);
  write_file(dest, old_content);
  chmod(dest.c_str(), 0640);
  if (c.kind == in_place::hard_link) fs::create_hard_link(dest, home / "b");
  const std::string before = folder_state(home.string());

  // The immutable folder must be writable again however the test ends.
  struct mutable_again {
    fs::path folder;
    bool armed = false;
    void now() {
      if (armed) set_immutable(folder, false);
      armed = false;
    }
    ~mutable_again() { now(); }
  } guard{home};
  if (c.kind == in_place::no_new_file) {
    if (!set_immutable(home, true)) {
      GTEST_SKIP() << "cannot make a folder immutable here (needs root and a file system that can)";
    }
    guard.armed = true;
  }

  const std::string content = every_byte_value(c.new_size, 31);
  sim::peer_fn peer = [&](sim::endpoint& p, pid_t vantrel) {
    p.read(3);
    if (c.what == fault::file_size_limit) {
      rlimit cap{c.limit, c.hard_limit != 0 ? c.hard_limit : c.limit};
      ASSERT_EQ(prlimit(vantrel, RLIMIT_FSIZE, &cap, nullptr), 0);
    }
    for (std::size_t at = 0; at < content.size(); at += 65535) {
      std::string_view block = std::string_view(content).substr(at, 65535);
      p.write(length_bytes(block.size()));
      p.write(block);
    }
    p.write(length_bytes(0));
    if (c.what == fault::terminate_while_overwriting) {
      wait_for_growth(dest, static_cast<off_t>(old_content.size()), vantrel);
      kill(vantrel, SIGTERM);
    }
  };
  run_options run_with;
  const fs::path spare = line.dir().path() / "spare";
  if (c.what == fault::close_fails) {
    // The old content is gone once the close fails; the received file is kept as a copy,
    // in the temporary folder when its own takes none.
    fs::create_directory(spare);
    run_with.environment = {preload(VANTREL_FAILING_CLOSE), "VANTREL_TEST_FAIL_CLOSE=" + dest,
                            "TMPDIR=" + spare.string()};
  } else if (c.what == fault::full_while_overwriting) {
    fs::create_directory(spare);
    run_with.environment = {preload(VANTREL_FULL_DISK),
                            "VANTREL_TEST_FULL_DISK=" + home.string() + "/:" + spare.string() + "/",
                            "TMPDIR=" + spare.string()};
  }
  auto result = line.run({"-g", "F", dest, line.device()}, peer, run_with);
  ASSERT_FALSE(result.hung);
  guard.now();

  if (c.what == fault::terminate_while_overwriting) {
    // Held back until the file was whole; the run then ends as a success.
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(read_file(dest) == content) << "the file is neither old nor new";
    EXPECT_EQ(result.err.find("interrupted"), std::string::npos) << result.err;
  } else if (c.what == fault::close_fails) {
    EXPECT_EQ(result.status, 4);
    const std::string start = marks(content.size() / 65535 + 2) + "vantrel: " + dest +
                              ": Input/output error while overwriting the old file; the "
                              "received file is kept as ";
    ASSERT_TRUE(result.err.starts_with(start) && result.err.ends_with("\n")) << result.err;
    const fs::path copy = result.err.substr(start.size(), result.err.size() - start.size() - 1);
    EXPECT_EQ(copy.parent_path(), c.kind == in_place::hard_link ? home : spare);
    // Named after the file where the name leaves room, else short.
    const std::string copy_name = copy.filename().string();
    const std::string named = c.file.size() > 200 ? ".vantrel-rescue-" : c.file + ".vantrel-";
    EXPECT_TRUE(copy_name.starts_with(named) && copy_name.size() == named.size() + 6) << copy_name;
    EXPECT_TRUE(read_file(copy.string()) == content) << "the copy is not the received file";
    struct stat copy_info {};
    ASSERT_EQ(stat(copy.c_str(), &copy_info), 0);
    EXPECT_EQ(copy_info.st_mode & 07777, 0600u) << "the copy is not private";
    fs::remove(copy);
  } else if (c.what == fault::full_while_overwriting) {
    // The one failure that loses the file: the message says so, and no copy is left anywhere.
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.err, marks(content.size() / 65535 + 2) + "vantrel: " + dest +
                              ": No space left on device while overwriting the old file; the "
                              "received file could not be kept either\n");
    EXPECT_EQ(folder_state(spare.string()), "");
  } else {
    EXPECT_EQ(result.status, 4);
    const std::string reason =
        c.what == fault::disk_full ? "No space left on device" : "File too large";
    EXPECT_EQ(result.err, marks(content.size() / 65535 + 2) + "vantrel: " + dest + ": " + reason +
                              " after " + std::to_string(content.size()) + " bytes of the file\n");
    EXPECT_TRUE(read_file(dest) == old_content) << "the old file was changed";
    EXPECT_EQ(folder_state(home.string()), before);
  }
  struct stat info {};
  ASSERT_EQ(stat(dest.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(std::distance(fs::directory_iterator(home), fs::directory_iterator()),
            c.kind == in_place::hard_link ? 2 : 1)
      << "something was left behind";
  if (c.kind == in_place::hard_link) {
    EXPECT_TRUE(fs::equivalent(dest, home / "b"));
  }
  ASSERT_TRUE(result.settings_after);
  EXPECT_TRUE(same_settings(*result.settings_before, *result.settings_after));
}

INSTANTIATE_TEST_SUITE_P(
    Overwrite, Overwrite,
    ::testing::ValuesIn(std::vector<overwrite_case>{
        {"HardLinkDiskFull", in_place::hard_link, fault::disk_full, 10, 200000},
        {"HardLinkFileSizeLimit", in_place::hard_link, fault::file_size_limit},
        // The limit holds inside the old file too: a shorter file can be past it.
        {"HardLinkShorterFileSizeLimit", in_place::hard_link, fault::file_size_limit, 5000, 253,
         183},
        // The limit that holds is the soft one, however high the hard one is.
        {"HardLinkShorterSoftFileSizeLimit", in_place::hard_link, fault::file_size_limit, 5000, 253,
         183, RLIM_INFINITY},
        {"HardLinkTerminated", in_place::hard_link, fault::terminate_while_overwriting},
        {"NoNewFileDiskFull", in_place::no_new_file, fault::disk_full, 10, 200000},
        {"NoNewFileFileSizeLimit", in_place::no_new_file, fault::file_size_limit},
        {"NoNewFileTerminated", in_place::no_new_file, fault::terminate_while_overwriting},
        {"HardLinkCloseFails", in_place::hard_link, fault::close_fails, 10, 200000},
        // The copy's usual name would be longer than a folder entry may be.
        {"HardLinkCloseFailsLongName", in_place::hard_link, fault::close_fails, 10, 200000, 100000,
         0, std::string(250, 'n')},
        {"NoNewFileCloseFails", in_place::no_new_file, fault::close_fails, 10, 200000},
        {"NoNewFileCloseFailsLongName", in_place::no_new_file, fault::close_fails, 10, 200000,
         100000, 0, std::string(250, 'n')},
        // A shorter file is written over the old bytes alone: the first write finds no room.
        {"HardLinkFullWhileOverwriting", in_place::hard_link, fault::full_while_overwriting, 5000,
         253},
        {"NoNewFileFullWhileOverwriting", in_place::no_new_file, fault::full_while_overwriting,
         5000, 253},
    }),
    case_name());

// Sends CONTENT as the answer to a fetch of "F", in the largest blocks, all but the end block.
void answer_all_but_the_end(sim::endpoint& p, const std::string& content) {
  p.read(3);
  for (std::size_t at = 0; at < content.size(); at += 65535) {
    std::string_view block = std::string_view(content).substr(at, 65535);
    p.write(length_bytes(block.size()));
    p.write(block);
  }
}

// Waits until the run on LINE, PID, has taken all it was sent and sleeps: false when it ended
// first.
bool wait_until_all_taken(rig& line, pid_t pid) {
  while (line.line().device_has_input()) {
    const char state = process_state(pid);
    if (state == 'Z' || state == 0) return false;
    std::this_thread::yield();
  }
  return wait_until_asleep(pid);
}

struct lock_case {
  std::string name;
  bool released;  // the lock goes while the run waits for it; else it outlasts the time-out
  // The other program's lock is a shared one, as a reader, or a store that took too little,
  // would hold: a store takes the file for itself alone, so that too holds it back.
  bool shared = false;
};

class LockedFile : public ::testing::TestWithParam<lock_case> {};

// Another program's lock on a file written in place holds the store back: the run waits for
// it as the time-out allows, and changes nothing meanwhile.
TEST_P(LockedFile, HoldsTheStoreBack) {
  const auto& c = GetParam();
  rig line;
  fs::path home = line.dir().path() / "home";
  fs::create_directory(home);
  const std::string dest = (home / "a").string();
  const std::string old_content = every_byte_value(5000, 33);
  write_file(dest, old_content);
  fs::create_hard_link(home / "a", home / "b");
  const std::string before = folder_state(home.string());
  const int holder = open((home / "b").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, c.shared ? LOCK_SH : LOCK_EX), 0);

  const std::string content = every_byte_value(200000, 34);
  bool waited = false;
  bool unchanged_while_locked = false;
  std::vector<std::string> args = {"-g", "F", dest, line.device()};
  if (!c.released) args.insert(args.begin(), {"-t", "1"});
  const auto began = std::chrono::steady_clock::now();
  auto result = line.run(args, [&](sim::endpoint& p, pid_t vantrel) {
    answer_all_but_the_end(p, content);
    p.write(length_bytes(0));
    // Asleep with the whole file taken: it waits for the lock.
    waited = wait_until_all_taken(line, vantrel);
    unchanged_while_locked = read_file(dest) == old_content;
    if (c.released) flock(holder, LOCK_UN);
  });
  const auto took = std::chrono::steady_clock::now() - began;
  close(holder);
  ASSERT_FALSE(result.hung);
  EXPECT_TRUE(waited) << "the run ended without waiting for the lock";
  EXPECT_TRUE(unchanged_while_locked) << "the file was written while another program locked it";
  if (c.released) {
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(read_file(dest) == content) << "the new file is not whole";
  } else {
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.err, marks(content.size() / 65535 + 2) + "vantrel: " + dest +
                              ": locked by another program for 1 s after " +
                              std::to_string(content.size()) + " bytes of the file\n");
    EXPECT_GE(took, std::chrono::seconds(1)) << "gave up before the time-out";
    EXPECT_TRUE(read_file(dest) == old_content) << "the old file was changed";
    EXPECT_EQ(folder_state(home.string()), before);
  }
  EXPECT_TRUE(fs::equivalent(home / "a", home / "b"));
  ASSERT_TRUE(result.settings_after);
  EXPECT_TRUE(same_settings(*result.settings_before, *result.settings_after));
}

INSTANTIATE_TEST_SUITE_P(Overwrite, LockedFile,
                         ::testing::ValuesIn(std::vector<lock_case>{
                             {"ReleasedWhileTheRunWaits", true},
                             {"HeldPastTheTimeOut", false},
                             {"SharedReleasedWhileTheRunWaits", true, true},
                             {"SharedHeldPastTheTimeOut", false, true},
                         }),
                         case_name());

// Lets a number of threads on together, once all have come; none waits more than a minute.
class gate {
 public:
  explicit gate(int count) : count_(count) {}
  void pass() {
    std::unique_lock<std::mutex> hold(mutex_);
    ++arrived_;
    open_.notify_all();
    open_.wait_for(hold, std::chrono::minutes(1), [&] { return arrived_ >= count_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable open_;
  int arrived_ = 0;
  int count_;
};

// Two runs fetch two files into the two names of one file at once, both stores starting
// together: the file ends as one of them, whole.
TEST(Overwrite, TwoFetchesIntoOneHardLinkedFileLeaveOneOfThemWhole) {
  temp_dir home;
  write_file(home / "a", "old");
  fs::create_hard_link(home / "a", home / "b");
  const std::string first = every_byte_value(6 << 20, 35);
  const std::string second = every_byte_value((4 << 20) + 777, 36);
  gate both_received(2);
  const auto peer = [&](const std::string& content) {
    return [&both_received, file = &content](sim::endpoint& p, pid_t) {
      answer_all_but_the_end(p, *file);
      both_received.pass();
      p.write(length_bytes(0));
    };
  };
  rig one, other;
  run_result first_run, second_run;
  std::thread beside([&] {
    first_run = one.run({"-g", "F", home / "a", one.device()}, peer(first));
  });
  second_run = other.run({"-g", "F", home / "b", other.device()}, peer(second));
  beside.join();
  EXPECT_EQ(first_run.status, 0) << first_run.err;
  EXPECT_EQ(second_run.status, 0) << second_run.err;
  const std::string stored = read_file(home / "a");
  EXPECT_TRUE(stored == first || stored == second)
      << "the file is neither of the two: " << stored.size() << " bytes";
  EXPECT_TRUE(fs::equivalent(home / "a", home / "b"));
  EXPECT_EQ(std::distance(fs::directory_iterator(home.path()), fs::directory_iterator()), 2);
}

struct empty_case {
  std::string name;
  std::optional<std::string> before;  // the destination's content, if it exists
  int status;
  std::string err;  // after the "+" line; DEST stands for the destination
};

class EmptyAnswer : public ::testing::TestWithParam<empty_case> {};

TEST_P(EmptyAnswer, NeverWipesOutAFileWithContent) {
  const auto& c = GetParam();
  rig line;
  const std::string dest = line.dir() / "notes.txt";
  if (c.before) write_file(dest, *c.before);
  auto result = line.run({"-g", "C:\\NOTE.TXT", dest, line.device()}, [](sim::endpoint& p, pid_t) {
    p.read(2 + 11);
    p.write(length_bytes(0));
  });
  EXPECT_EQ(result.status, c.status);
  std::string err = c.err;
  if (auto at = err.find("DEST"); at != std::string::npos) err.replace(at, 4, dest);
  EXPECT_EQ(result.err, marks(1) + err);
  EXPECT_EQ(read_file(dest), c.before.value_or(""));
  EXPECT_EQ(std::distance(fs::directory_iterator(line.dir().path()), fs::directory_iterator()),
            3)  // the file and the run's standard output and error
      << "something was left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Overwrite, EmptyAnswer,
    ::testing::ValuesIn(std::vector<empty_case>{
        {"IntoANewNameMakesTheEmptyFile", std::nullopt, 0, empty_warning("C:\\NOTE.TXT")},
        {"IntoAnEmptyFile", "", 0, empty_warning("C:\\NOTE.TXT")},
        {"IntoAFileWithContentKeepsIt", "my notes\n", 5,
         "vantrel: DEST: the Portfolio sent an empty file for C:\\NOTE.TXT; the file is kept as "
         "it was (is the name right?)\n"},
    }),
    case_name());

}  // namespace
}  // namespace vantrel::test
