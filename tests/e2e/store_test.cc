// End-to-end tests of a fetched file's store: runs of the built vantrel on a pseudo-terminal.
// Where a fetched file goes: the user's file is replaced whole or not at all, whatever ends
// the run, and the line is never its own file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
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

constexpr std::size_t file_size = 200000;

enum class ending {
  hang_up,
  time_out,
  signal,
  file_size_limit,
  disk_full,
  close_fails,
  host_memory
};

struct loss_case {
  std::string name;
  ending how;
  bool exists;  // the destination exists before the run
  int signal = 0;
  bool named = false;  // the file system has no unnamed files: the new file has a name
};

class NothingLost : public ::testing::TestWithParam<loss_case> {};

TEST_P(NothingLost, LeavesTheDestinationAndItsFolderAsTheyWere) {
  const auto& c = GetParam();
  // A kill leaves nothing only of a file that has no name yet.
  if (c.signal == SIGKILL && !c.named) skip_unless_platform(unnamed_files);
  rig line(false);
  fs::path home = line.dir().path() / "home";
  fs::create_directory(home);
  std::optional<private_tmpfs> small;
  if (c.how == ending::disk_full) {
    small.emplace(home.string(), "128k");
    if (!small->mounted()) GTEST_SKIP() << "no small file system here: " << small->reason();
  }
  std::string dest = (home / "notes.txt").string();
  if (c.exists) {
    write_file(dest, "my notes\n");
    chmod(dest.c_str(), 0604);
  }
  const std::string before = folder_state(home.string());

  temp_dir drive;
  write_file(drive / "F", every_byte_value(file_size));
  sim::portfolio_options options{.folder = drive.path()};
  std::vector<std::string> args = {"-g", "F", dest, line.device()};
  sim::peer_fn peer = portfolio_peer(options);
  std::string reason;
  int status = 0;
  run_options run_with;
  switch (c.how) {
    case ending::hang_up:
      options.hang_up_after_bytes = 70000;
      peer = portfolio_peer(options);
      reason = line_gone + " after [0-9]+ bytes of the file" + restart_hint;
      status = 3;
      break;
    case ending::time_out:
      options.quiet_after_bytes = 70000;
      peer = portfolio_peer(options);
      args.insert(args.begin(), {"-t", "1"});
      reason = "no answer from the Portfolio for 1 s after 69996 bytes of the file" + restart_hint;
      status = 3;
      break;
    case ending::signal:
      peer = [&](sim::endpoint& p, pid_t vantrel) {
        p.read(3);
        p.write(length_bytes(65535) + std::string(65535, 'n') + length_bytes(10) + "abc");
        // No handler sees SIGKILL: it comes once the first block is in the new file.
        if (c.signal == SIGKILL) wait_until_waiting(line.line(), vantrel);
        kill(vantrel, c.signal);
        p.read_until_closed();
      };
      reason = "interrupted" + restart_hint;
      status = 128 + c.signal;
      break;
    case ending::file_size_limit:
      peer = [&](sim::endpoint& p, pid_t vantrel) {
        rlimit cap{10000, 10000};
        ASSERT_EQ(prlimit(vantrel, RLIMIT_FSIZE, &cap, nullptr), 0);
        portfolio_peer(options)(p, vantrel);
      };
      reason = "File too large after 65535 bytes of the file";
      status = 4;
      break;
    case ending::disk_full:
      reason = "No space left on device after [0-9]+ bytes of the file";
      status = 4;
      break;
    case ending::close_fails:
      // The new file's data is all written; only its close reports the failure.
      run_with.environment = {preload(c.named ? VANTREL_FAILING_CLOSE " " VANTREL_NO_UNNAMED_FILES
                                              : VANTREL_FAILING_CLOSE),
                              "VANTREL_TEST_FAIL_CLOSE=" + home.string() + "/"};
      reason = "Input/output error after 200000 bytes of the file";
      status = 4;
      break;
    case ending::host_memory:
      // The host, not the line, fails: the run says so, with the status of a local failure.
      // The answer never comes, so the run must wait for it, and its wait fails.
      run_with.environment = {preload(VANTREL_FAILING_POLL), "VANTREL_TEST_FAIL_POLL=1"};
      peer = [](sim::endpoint& p, pid_t) {
        p.read(3);
        p.read_until_closed();
      };
      reason = "the host failed: Cannot allocate memory after 0 bytes of the file" + restart_hint;
      status = 4;
      break;
  }
  if (c.named && run_with.environment.empty()) {
    run_with.environment = {preload(VANTREL_NO_UNNAMED_FILES)};
  }
  auto result = line.run(args, peer, run_with);
  ASSERT_FALSE(result.hung);
  EXPECT_EQ(result.status, status);
  const std::string object = c.how == ending::hang_up || c.how == ending::time_out ||
                                     c.how == ending::signal || c.how == ending::host_memory
                                 ? line.device()
                                 : dest;
  // SIGKILL leaves no message; the marks so far may end in mid-line.
  const std::string message =
      c.signal == SIGKILL ? "" : "vantrel: " + object + ": " + reason + "\n";
  EXPECT_TRUE(std::regex_match(result.err, std::regex("\\+*\n?" + message))) << result.err;
  if (c.how != ending::disk_full) {
    EXPECT_EQ(folder_state(home.string()), before);
  }
  // Nothing restores the line after SIGKILL.
  if (c.how != ending::hang_up && c.signal != SIGKILL) {
    ASSERT_TRUE(result.settings_after);
    EXPECT_TRUE(same_settings(*result.settings_before, *result.settings_after));
  }
}

INSTANTIATE_TEST_SUITE_P(Store, NothingLost,
                         ::testing::ValuesIn(std::vector<loss_case>{
                             {"HangUpExisting", ending::hang_up, true},
                             {"HangUpNew", ending::hang_up, false},
                             {"TimeOutExisting", ending::time_out, true},
                             {"TimeOutNew", ending::time_out, false},
                             {"InterruptExisting", ending::signal, true, SIGINT},
                             {"InterruptNew", ending::signal, false, SIGINT},
                             {"TerminateExisting", ending::signal, true, SIGTERM},
                             {"TerminateNew", ending::signal, false, SIGTERM},
                             {"HangUpSignalExisting", ending::signal, true, SIGHUP},
                             {"HangUpSignalNew", ending::signal, false, SIGHUP},
                             {"QuitExisting", ending::signal, true, SIGQUIT},
                             {"QuitNew", ending::signal, false, SIGQUIT},
                             {"KillExisting", ending::signal, true, SIGKILL},
                             {"KillNew", ending::signal, false, SIGKILL},
                             {"InterruptExistingNamedFile", ending::signal, true, SIGINT, true},
                             {"InterruptNewNamedFile", ending::signal, false, SIGINT, true},
                             {"TerminateExistingNamedFile", ending::signal, true, SIGTERM, true},
                             {"FileSizeLimitExisting", ending::file_size_limit, true},
                             {"FileSizeLimitNew", ending::file_size_limit, false},
                             {"DiskFullExisting", ending::disk_full, true},
                             {"DiskFullNew", ending::disk_full, false},
                             {"CloseFailsExisting", ending::close_fails, true},
                             {"CloseFailsNew", ending::close_fails, false},
                             {"CloseFailsExistingNamedFile", ending::close_fails, true, 0, true},
                             {"CloseFailsNewNamedFile", ending::close_fails, false, 0, true},
                             {"HangUpExistingNamedFile", ending::hang_up, true, 0, true},
                             {"HostOutOfMemoryExisting", ending::host_memory, true},
                             {"HostOutOfMemoryNew", ending::host_memory, false},
                         }),
                         case_name());

// A full file system must leave the same listing too; it is checked apart, as the file
// system goes with the mount.
TEST(Store, DiskFullLeavesNoFileBehind) {
  rig line;
  fs::path home = line.dir().path() / "home";
  fs::create_directory(home);
  private_tmpfs small(home.string(), "128k");
  if (!small.mounted()) GTEST_SKIP() << "no small file system here: " << small.reason();
  std::string dest = (home / "notes.txt").string();
  write_file(dest, "my notes\n");
  std::string before = folder_state(home.string());
  temp_dir drive;
  write_file(drive / "F", every_byte_value(file_size));
  auto result =
      line.run({"-g", "F", dest, line.device()}, portfolio_peer({.folder = drive.path()}));
  std::string after = folder_state(home.string());
  EXPECT_EQ(result.status, 4);
  EXPECT_EQ(after, before);
}

struct kept_case {
  std::string name;
  // Makes the destination in FOLDER and returns the path to give vantrel.
  std::function<std::string(const fs::path& folder)> make;
  // Checks what the run left, given the file it fetched.
  std::function<void(const fs::path& folder, const std::string& content)> check;
  bool named = false;  // the file system has no unnamed files: the new file has a name
};

// CASES, and each again on a file system without unnamed files.
std::vector<kept_case> with_named_files(std::vector<kept_case> cases) {
  const std::size_t count = cases.size();
  for (std::size_t i = 0; i < count; ++i) {
    kept_case named = cases[i];
    named.name += "NamedFile";
    named.named = true;
    cases.push_back(named);
  }
  return cases;
}

class Stored : public ::testing::TestWithParam<kept_case> {};

TEST_P(Stored, ReplacesTheFileAsAUserExpects) {
  temp_dir drive;
  std::string content = every_byte_value(5 << 20, 21);
  write_file(drive / "F", content);
  rig line;
  fs::path home = line.dir().path() / "home";
  fs::create_directory(home);
  std::string dest = GetParam().make(home);
  run_options run_with{.umask = 027};
  if (GetParam().named) {
    run_with.environment = {preload(VANTREL_NO_UNNAMED_FILES)};
  }
  auto result = line.run({"-g", "F", dest, line.device()},
                         portfolio_peer({.folder = drive.path(), .random_seed = 5}), run_with);
  ASSERT_EQ(result.status, 0) << result.err;
  GetParam().check(home, content);
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  lstat(path.c_str(), &info);
  return info.st_mode;
}

INSTANTIATE_TEST_SUITE_P(
    Store, Stored,
    ::testing::ValuesIn(with_named_files(std::vector<kept_case>{
        {"NewFileFollowsTheUmask", [](const fs::path& f) { return (f / "new.bin").string(); },
         [](const fs::path& f, const std::string& content) {
           EXPECT_EQ(mode_of(f / "new.bin") & 07777, 0640u);
           EXPECT_TRUE(read_file((f / "new.bin").string()) == content);
           EXPECT_EQ(std::distance(fs::directory_iterator(f), fs::directory_iterator()), 1);
         }},
        {"ExistingFileKeepsItsMode",
         [](const fs::path& f) {
           write_file((f / "old.bin").string(), "old");
           chmod((f / "old.bin").c_str(), 0604);
           return (f / "old.bin").string();
         },
         [](const fs::path& f, const std::string& content) {
           EXPECT_EQ(mode_of(f / "old.bin") & 07777, 0604u);
           EXPECT_TRUE(read_file((f / "old.bin").string()) == content);
           EXPECT_EQ(std::distance(fs::directory_iterator(f), fs::directory_iterator()), 1);
         }},
        {"SymbolicLinkStaysALink",
         [](const fs::path& f) {
           fs::create_directory(f / "real");
           write_file((f / "real" / "target").string(), "old");
           fs::create_symlink("real/target", f / "link");
           return (f / "link").string();
         },
         [](const fs::path& f, const std::string& content) {
           EXPECT_TRUE(fs::is_symlink(f / "link"));
           EXPECT_EQ(fs::read_symlink(f / "link"), "real/target");
           EXPECT_TRUE(read_file((f / "real" / "target").string()) == content);
           EXPECT_EQ(std::distance(fs::directory_iterator(f / "real"), fs::directory_iterator()),
                     1);
         }},
        {"HardLinksAllSeeTheNewFile",
         [](const fs::path& f) {
           write_file((f / "a").string(), "old");
           fs::create_hard_link(f / "a", f / "b");
           return (f / "a").string();
         },
         [](const fs::path& f, const std::string& content) {
           EXPECT_TRUE(fs::equivalent(f / "a", f / "b"));
           EXPECT_TRUE(read_file((f / "b").string()) == content);
           EXPECT_EQ(std::distance(fs::directory_iterator(f), fs::directory_iterator()), 2);
         }},
    })),
    case_name());

constexpr uid_t alice = 1001;
constexpr uid_t bob = 1002;
constexpr uid_t carol = 1003;
constexpr gid_t alice_group = 1001;
constexpr gid_t shared_group = 2000;
struct owner_case {
  std::string name;
  uid_t runner;               // who fetches: root, or a user with only GROUPS besides their own
  std::vector<gid_t> groups;  // the runner's supplementary groups
  uid_t owner;                // of the old file
  gid_t group;
  mode_t mode;
  bool access_list;  // the old file carries one, granting carol what its owner has
  bool in_place;     // the file is to be written in place rather than replaced
};

class Ownership : public ::testing::TestWithParam<owner_case> {};

TEST_P(Ownership, ReplacedFileKeepsItsOwnerGroupModeAndAccessListOrIsWrittenInPlace) {
  const auto& c = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to make files of other users";
  if (c.access_list) skip_unless_platform(access_lists);
  temp_dir drive;
  const std::string content = every_byte_value(100000, 27);
  write_file(drive / "F", content);
  rig line;
  // The runner reaches the line and its folder; the folder is alice's and the group's.
  ASSERT_EQ(chmod(line.device().c_str(), 0666), 0);
  ASSERT_EQ(chmod(line.dir().path().c_str(), 0755), 0);
  const fs::path home = line.dir().path() / "home";
  fs::create_directory(home);
  ASSERT_EQ(chown(home.c_str(), alice, shared_group), 0);
  ASSERT_EQ(chmod(home.c_str(), 0775), 0);
  const std::string dest = (home / "file").string();
  write_file(dest, "old content\n");
  ASSERT_EQ(chown(dest.c_str(), c.owner, c.group), 0);
  ASSERT_EQ(chmod(dest.c_str(), c.mode), 0);
  if (c.access_list && !grant_access_list(dest, carol)) {
    GTEST_SKIP() << "no access control lists here: " << std::strerror(errno);
  }
  struct stat before {};
  ASSERT_EQ(stat(dest.c_str(), &before), 0);
  const std::string list_before = access_list_of(dest);

  run_options as_runner;
  if (c.runner != 0) as_runner = {.as_user = c.runner, .groups = c.groups};
  auto result = line.run({"-g", "F", dest, line.device()}, portfolio_peer({.folder = drive.path()}),
                         as_runner);
  if (result.err.starts_with("setpriv")) GTEST_SKIP() << result.err;
  ASSERT_EQ(result.status, 0) << result.err;

  EXPECT_TRUE(read_file(dest) == content);
  struct stat after {};
  ASSERT_EQ(stat(dest.c_str(), &after), 0);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
  EXPECT_EQ(access_list_of(dest), list_before);
  EXPECT_EQ(after.st_ino == before.st_ino, c.in_place)
      << (c.in_place ? "replaced, not written in place" : "written in place, not replaced");
  // Never a set-user-ID or set-group-ID bit on a file that changed hands.
  EXPECT_FALSE(after.st_uid != before.st_uid && (after.st_mode & S_ISUID));
  EXPECT_FALSE(after.st_gid != before.st_gid && (after.st_mode & S_ISGID));
  EXPECT_EQ(std::distance(fs::directory_iterator(home), fs::directory_iterator()), 1)
      << "something was left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Store, Ownership,
    ::testing::ValuesIn(std::vector<owner_case>{
        {"SetuidFileReplacedByRoot", 0, {}, alice, alice_group, 04755, false, false},
        {"SetgidFileReplacedByRoot", 0, {}, alice, shared_group, 02755, false, false},
        {"OwnSetuidFileReplaced", alice, {}, alice, alice_group, 04755, false, false},
        // bob cannot give a new file to alice: hers is written in place.
        {"GroupFileOfAnotherMemberWrittenInPlace",
         bob,
         {shared_group},
         alice,
         shared_group,
         0660,
         false,
         true},
        {"OwnFileOfASharedGroupReplaced",
         alice,
         {shared_group},
         alice,
         shared_group,
         0640,
         false,
         false},
        // alice has left the file's group: a new file could not have it.
        {"OwnFileOfAGroupLeftWrittenInPlace", alice, {}, alice, shared_group, 0640, false, true},
        {"FileWithAnAccessListWrittenInPlaceByRoot", 0, {}, alice, alice_group, 0640, true, true},
        {"OwnFileWithAnAccessListWrittenInPlace", alice, {}, alice, alice_group, 0600, true, true},
    }),
    case_name());

// A program that is running cannot be opened for writing; it can be replaced.
TEST(Store, RunningProgramIsReplaced) {
  temp_dir drive;
  const std::string content = every_byte_value(3000, 28);
  write_file(drive / "F", content);
  rig line;
  const std::string program = line.dir() / "program";
  fs::copy_file("/bin/sleep", program);
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  const pid_t running = fork();
  ASSERT_GE(running, 0);
  if (running == 0) {
    execl(program.c_str(), "program", "600", static_cast<char*>(nullptr));
    _exit(127);
  }
  // It runs once its image is the copy, and sleeps once it has loaded: a busy machine may
  // still be loading it when the run begins.
  const std::string image = "/proc/" + std::to_string(running) + "/exe";
  std::error_code none;
  while ((fs::read_symlink(image, none) != program || process_state(running) != 'S') &&
         process_state(running) != 'Z') {
    std::this_thread::yield();
  }
  auto result =
      line.run({"-g", "F", program, line.device()}, portfolio_peer({.folder = drive.path()}));
  const char state = process_state(running);
  kill(running, SIGKILL);
  waitpid(running, nullptr, 0);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(read_file(program) == content);
  EXPECT_EQ(mode_of(program) & 07777, 0755u);
  EXPECT_EQ(state, 'S') << "the running program was disturbed";
}

// An append-only file can be neither replaced nor overwritten: it is refused before the
// request, not once the Portfolio has sent it all.
TEST(Store, AppendOnlyFileIsRefusedBeforeTheRequest) {
  skip_unless_platform(append_only_flag);
  temp_dir drive;
  write_file(drive / "F", every_byte_value(3000, 29));
  rig line;
  const fs::path home = line.dir().path() / "home";
  fs::create_directory(home);
  const std::string dest = (home / "log").string();
  write_file(dest, "old\n");
  if (!set_append_only(dest, true)) {
    GTEST_SKIP() << "cannot make a file append-only here (needs root and a file system that can)";
  }
  // The file must be removable again, however the test ends.
  struct removable_again {
    std::string file;
    ~removable_again() { set_append_only(file, false); }
  } guard{dest};
  const std::string before = folder_state(home.string());
  std::string on_line;
  auto result = line.run({"-g", "F", dest, line.device()},
                         [&](sim::endpoint& peer, pid_t) { on_line = peer.read_until_closed(); });
  EXPECT_EQ(result.status, 2) << result.err;
  EXPECT_NE(result.err.find("vantrel: " + dest + ": Operation not permitted\n"), std::string::npos)
      << result.err;
  EXPECT_EQ(read_file(dest), "old\n");
  EXPECT_EQ(folder_state(home.string()), before);
  expect_line_as_found(result, on_line);
}

// In a folder where no file can be made, a writable file is still written, in place, once
// the whole file has arrived.
TEST(Store, FolderThatTakesNoNewFile) {
  temp_dir drive;
  std::string content = every_byte_value(100000, 26);
  write_file(drive / "F", content);
  rig line;
  fs::path home = line.dir().path() / "home";
  fs::create_directory(home);
  write_file((home / "notes").string(), "old");
  chmod((home / "notes").c_str(), 0604);
  if (!set_immutable(home, true)) {
    GTEST_SKIP() << "cannot make a folder immutable here (needs root and a file system that can)";
  }
  // The folder must be removable again, however the test ends.
  struct mutable_again {
    fs::path folder;
    ~mutable_again() { set_immutable(folder, false); }
  } guard{home};
  auto result = line.run({"-g", "F", (home / "notes").string(), line.device()},
                         portfolio_peer({.folder = drive.path()}));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(read_file((home / "notes").string()) == content);
  EXPECT_EQ(mode_of(home / "notes") & 07777, 0604u);
  EXPECT_EQ(std::distance(fs::directory_iterator(home), fs::directory_iterator()), 1);
}

// Destinations that are not regular files get the file whole once it has all arrived; the
// file is gathered in memory for them.
TEST(Store, FifoGetsTheWholeFileInOrder) {
  temp_dir drive;
  std::string content = every_byte_value(5 << 20, 22);
  write_file(drive / "F", content);
  rig line;
  fifo_reader reader(line.dir() / "fifo");
  auto result = line.run({"-g", "F", line.dir() / "fifo", line.device()},
                         portfolio_peer({.folder = drive.path(), .random_seed = 9}));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(reader.content() == content) << "the file came out of the FIFO changed";
}

// A FIFO that no program reads yet does not hold up the exchange: the whole file comes over
// the line with no reader, and a reader that comes only once the line is given back and the
// run waits for it gets every byte.
TEST(Store, FifoWhoseReaderComesLaterGetsTheWholeFile) {
  temp_dir drive;
  std::string content = every_byte_value(300000, 27);
  write_file(drive / "F", content);
  rig line;
  const std::string fifo = line.dir() / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const termios before = settings_of(line.line().holder());
  std::optional<fifo_reader> reader;
  bool served = false;
  bool waits_with_line_given_back = false;
  auto result = line.run({"-g", "F", fifo, line.device()}, [&](sim::endpoint& p, pid_t vantrel) {
    std::ostringstream log;
    sim::portfolio(sim::portfolio_options{.folder = drive.path()}, log).serve(p);
    served = true;
    waits_with_line_given_back = within_a_while(
        [&] { return line_given_back(line, before) && process_state(vantrel) == 'S'; });
    reader.emplace(fifo);
    p.read_until_closed();
  });
  // A reader still waiting for a writer is let go.
  const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (writer >= 0) close(writer);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(served) << "the exchange waited for the FIFO's reader";
  EXPECT_TRUE(waits_with_line_given_back) << "the run never waited for its reader, line given back";
  ASSERT_TRUE(reader);
  EXPECT_TRUE(reader->content() == content) << "the file came out of the FIFO changed";
}

TEST(Store, StandardOutputThroughAPipe) {
  temp_dir drive;
  std::string content = every_byte_value(70000, 23);
  write_file(drive / "F", content);
  rig line;
  fifo_reader reader(line.dir() / "out");
  auto result = line.run({"-g", "F", "/dev/stdout", line.device()},
                         portfolio_peer({.folder = drive.path()}), {.out = line.dir() / "out"});
  EXPECT_EQ(result.status, 0) << result.err;
  const std::string& got = reader.content();
  // Standard output carries the file alone; the text goes to standard error.
  EXPECT_TRUE(got == content) << got.size() << " bytes: " << got.substr(0, 80);
  EXPECT_EQ(result.err,
            banner + "Getting file F from the Portfolio. Saving it to /dev/stdout.\n" + marks(3));
}

TEST(Store, ClosedPipeOnStandardOutputIsAStoreFailure) {
  temp_dir drive;
  write_file(drive / "F", every_byte_value(70000, 24));
  rig line(false);
  // Takes the first bytes, then goes, as `| head -c 100` would.
  fifo_reader reader(line.dir() / "out", 100);
  auto result = line.run({"-g", "F", "/dev/stdout", line.device()},
                         portfolio_peer({.folder = drive.path()}), {.out = line.dir() / "out"});
  EXPECT_EQ(result.status, 4);
  EXPECT_EQ(result.err,
            banner + "Getting file F from the Portfolio. Saving it to /dev/stdout.\n" +
                "+++\nvantrel: /dev/stdout: Broken pipe after 70000 bytes of the file\n");
  ASSERT_TRUE(result.settings_after);
  EXPECT_TRUE(same_settings(*result.settings_before, *result.settings_after));
}

TEST(Store, UnwritableStandardErrorDropsTheMarksOnly) {
  temp_dir drive;
  std::string content = every_byte_value(140000, 25);
  write_file(drive / "F", content);
  rig line;
  fifo_reader gone(line.dir() / "err", 0);
  auto result = line.run({"-g", "F", line.dir() / "x", line.device()},
                         portfolio_peer({.folder = drive.path()}), {.err = line.dir() / "err"});
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(read_file(line.dir() / "x") == content);
}

TEST(Store, ClosedStandardOutputDoesNotStopTheRun) {
  temp_dir drive;
  write_file(drive / "F", "abc");
  rig line;
  // Gone before the banner, as with `| true`.
  fifo_reader gone(line.dir() / "out", 0);
  auto result = line.run({"-g", "F", line.dir() / "x", line.device()},
                         portfolio_peer({.folder = drive.path()}), {.out = line.dir() / "out"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read_file(line.dir() / "x"), "abc");
}

struct descriptor_case {
  std::string name;
  std::string before;      // what the file behind the descriptor held
  off_t at = 0;            // where the descriptor stands in it
  bool append = false;     // opened for appending
  bool no_shrink = false;  // a file in memory sealed against shrinking
  std::string after;
};

class DescriptorGiven : public ::testing::TestWithParam<descriptor_case> {};

// A descriptor given as the destination takes the new file from where it stands, and a
// regular file behind it ends where the new file does; one that cannot be cut keeps its old
// bytes after it, and the run says so.
TEST_P(DescriptorGiven, EndsWithTheNewFile) {
  const auto& c = GetParam();
  temp_dir drive;
  write_file(drive / "NEW.TXT", "hello\n");
  rig line;
  const std::string path = line.dir() / "longer.txt";
  // Without close-on-exec, so that the run gets it.
  const int fd = c.no_shrink
                     ? memfd_create("longer.txt", MFD_ALLOW_SEALING)
                     : open(path.c_str(), O_RDWR | O_CREAT | (c.append ? O_APPEND : 0), 0600);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  ASSERT_EQ(write(fd, c.before.data(), c.before.size()), static_cast<ssize_t>(c.before.size()));
  ASSERT_EQ(lseek(fd, c.at, SEEK_SET), c.at);
  if (c.no_shrink) {
    ASSERT_EQ(fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK), 0) << std::strerror(errno);
  }
  const std::string destination = "/dev/fd/" + std::to_string(fd);
  auto result = line.run({"-g", "C:\\NEW.TXT", destination, line.device()},
                         portfolio_peer({.folder = drive.path()}));
  std::string after(c.before.size() + 64, '\0');
  const ssize_t n = pread(fd, after.data(), after.size(), 0);
  close(fd);
  ASSERT_GE(n, 0);
  after.resize(static_cast<std::size_t>(n));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(after, c.after);
  std::string warning;
  if (c.no_shrink) {
    warning = "vantrel: warning: " + destination +
              ": not cut at the end of the new file (Operation not permitted); the old file's "
              "bytes after it stay\n";
  }
  EXPECT_EQ(result.err, marks(2) + warning);
}

INSTANTIATE_TEST_SUITE_P(Store, DescriptorGiven,
                         ::testing::ValuesIn(std::vector<descriptor_case>{
                             {"ReadWriteOnALongerFile", "OLD CONTENT THAT IS LONGER\n", 0, false,
                              false, "hello\n"},
                             {"StandingPastTheStart", "START\nOLD CONTENT THAT IS LONGER\n", 6,
                              false, false, "START\nhello\n"},
                             {"OnAShorterFile", "old\n", 0, false, false, "hello\n"},
                             {"Appending", "OLD CONTENT\n", 0, true, false, "OLD CONTENT\nhello\n"},
                             {"FileThatMayNotShrink", "OLD CONTENT THAT IS LONGER\n", 0, false,
                              true, "hello\nNTENT THAT IS LONGER\n"},
                         }),
                         case_name());

// Where /proc is not mounted, the received file is named all the same, through its
// descriptor, and standard output takes it as where /proc is.
TEST(Store, WithoutProcTheReceivedFileIsStored) {
  skip_unless_platform(unnamed_files);
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to hide /proc in a mount namespace";
#if defined(VANTREL_SANITIZE)
  GTEST_SKIP() << "the sanitizers' runtime reads its options and the program's memory map "
                  "through /proc";
#endif
  temp_dir drive, here;
  const std::string content = every_byte_value(70000, 7);
  write_file(drive / "F", content);
  write_file(here / "OLD", "old\n");
  // An empty folder over /proc, in a mount namespace of the run's own.
  const run_options options{.through = {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                                        "mount -t tmpfs -o size=4k,mode=0555 none /proc && "
                                        "exec \"$0\" \"$@\""}};
  for (const std::string name : {"NEW", "OLD", "-"}) {
    rig line;
    const std::string local = name == "-" ? name : here / name;
    auto result = line.run({"-g", "F", local, line.device()},
                           portfolio_peer({.folder = drive.path()}), options);
    EXPECT_EQ(result.status, 0) << name << ": " << result.err;
    EXPECT_TRUE((name == "-" ? result.out : read_file(local)) == content) << name;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(here.path()), fs::directory_iterator()), 2);
}

enum class swapped_store {
  replaced,    // through an unnamed new file, linked and renamed at the end
  named_file,  // through a named new file, as on a file system without unnamed files
  in_place,    // a file with two names, overwritten through the descriptor opened at first
  rescued,     // the same, whose old content is lost: the copy is kept in its folder
};

struct swap_case {
  std::string name;
  bool exists;  // the destination exists before the run
  swapped_store how;
};

class SwappedFolder : public ::testing::TestWithParam<swap_case> {};

// The destination's folder is swapped for a link to another folder while the file arrives,
// as the folder's owner can do under a run of root's: the store goes on in the folder that
// was opened at the start, and nothing in the other folder changes.
TEST_P(SwappedFolder, StoresIntoTheFolderOpenedAtTheStart) {
  const auto& c = GetParam();
  // The file kept in place is named where its folder is now.
  if (c.how == swapped_store::rescued) skip_unless_platform(descriptor_paths);
  rig line;
  const fs::path home = line.dir().path() / "home";
  const fs::path folder = home / "d";
  const fs::path moved = home / "d.old";
  const fs::path outside = line.dir().path() / "etc";
  fs::create_directories(folder);
  fs::create_directory(outside);
  // What the link makes the destination's path name once the folder is swapped.
  write_file((outside / "group").string(), "root:x:0:\n");
  if (c.exists) {
    write_file((outside / "passwd").string(), "root:x:0:0:root:/root:/bin/sh\n");
    ASSERT_EQ(chmod((outside / "passwd").c_str(), 0644), 0);
  }
  const std::string dest = (folder / "passwd").string();
  if (c.exists) {
    write_file(dest, "u:x:1000:1000::/home/u:/bin/sh\n");
    ASSERT_EQ(chmod(dest.c_str(), 0640), 0);
  }
  const bool in_place = c.how == swapped_store::in_place || c.how == swapped_store::rescued;
  if (in_place) fs::create_hard_link(dest, folder / "other");
  const std::string outside_before = folder_state(outside.string());

  run_options run_with{.umask = 022};
  const fs::path spare = line.dir().path() / "spare";
  fs::create_directory(spare);
  if (c.how == swapped_store::named_file) {
    run_with.environment = {preload(VANTREL_NO_UNNAMED_FILES)};
  } else if (c.how == swapped_store::rescued) {
    // The close of the overwritten file fails; the copy must not go to the temporary folder.
    run_with.environment = {preload(VANTREL_FAILING_CLOSE),
                            "VANTREL_TEST_FAIL_CLOSE=" + (moved / "passwd").string(),
                            "TMPDIR=" + spare.string()};
  }
  const std::string content = every_byte_value(200000, 51);
  bool swapped = false;
  auto result = line.run(
      {"-g", "F", dest, line.device()},
      [&](sim::endpoint& p, pid_t vantrel) {
        p.read(3);
        p.write(length_bytes(65535) + content.substr(0, 65535));
        // The first block is in: the destination was opened long ago.
        wait_until_waiting(line.line(), vantrel);
        swapped = rename(folder.c_str(), moved.c_str()) == 0 &&
                  symlink(outside.c_str(), folder.c_str()) == 0;
        for (std::size_t at = 65535; at < content.size(); at += 65535) {
          const std::string block = content.substr(at, 65535);
          p.write(length_bytes(block.size()) + block);
        }
        p.write(length_bytes(0));
      },
      run_with);
  ASSERT_FALSE(result.hung);
  ASSERT_TRUE(swapped);

  EXPECT_EQ(folder_state(outside.string()), outside_before) << "the store left its folder";
  EXPECT_EQ(fs::read_symlink(folder), outside) << "the swapped-in link was changed";
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(moved)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  const fs::path stored = moved / "passwd";
  if (c.how == swapped_store::rescued) {
    EXPECT_EQ(result.status, 4);
    const std::string start = "vantrel: " + dest +
                              ": Input/output error while overwriting the old file; the "
                              "received file is kept as ";
    const std::size_t at = result.err.find(start);
    ASSERT_NE(at, std::string::npos) << result.err;
    const fs::path copy =
        result.err.substr(at + start.size(), result.err.size() - at - start.size() - 1);
    // Named where it is, in the folder that was opened.
    EXPECT_EQ(copy.parent_path(), fs::canonical(moved)) << copy;
    EXPECT_TRUE(fs::exists(copy) && read_file(copy.string()) == content) << copy;
    ASSERT_EQ(names.size(), 3u);
    EXPECT_TRUE(names[2].starts_with("passwd.vantrel-")) << names[2];
    return;
  }
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(fs::exists(stored) && read_file(stored.string()) == content)
      << "the file is not in the opened folder";
  struct stat info {};
  ASSERT_EQ(stat(stored.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, c.exists ? 0640u : 0644u);
  const std::vector<std::string> expected =
      in_place ? std::vector<std::string>{"other", "passwd"} : std::vector<std::string>{"passwd"};
  EXPECT_EQ(names, expected);
}

INSTANTIATE_TEST_SUITE_P(Store, SwappedFolder,
                         ::testing::ValuesIn(std::vector<swap_case>{
                             {"ExistingFileReplaced", true, swapped_store::replaced},
                             {"NewFile", false, swapped_store::replaced},
                             {"ExistingFileReplacedNamedFile", true, swapped_store::named_file},
                             {"NewFileNamedFile", false, swapped_store::named_file},
                             {"ExistingFileWrittenInPlace", true, swapped_store::in_place},
                             {"ExistingFileLostInPlaceKeptInItsFolder", true,
                              swapped_store::rescued},
                         }),
                         case_name());

// A SIGKILL between the new file's naming and its rename leaves it beside the destination,
// under a name that tells which run of vantrel made it; the destination is as it was.
TEST(Store, KillBeforeTheRenameLeavesAFileNamedAfterTheRun) {
  temp_dir drive;
  const std::string content = every_byte_value(100000, 52);
  write_file(drive / "F", content);
  rig line;
  const fs::path home = line.dir().path() / "home";
  fs::create_directory(home);
  const std::string dest = (home / "notes").string();
  write_file(dest, "my notes\n");
  pid_t run = 0;
  const sim::peer_fn serve = portfolio_peer({.folder = drive.path()});
  auto result = line.run({"-g", "F", dest, line.device()},
                         [&](sim::endpoint& p, pid_t vantrel) {
                           run = vantrel;
                           serve(p, vantrel);
                         },
                         {.environment = {preload(VANTREL_KILL_AT_RENAME)}});
  ASSERT_FALSE(result.hung);
  EXPECT_EQ(result.signal, SIGKILL) << result.err;
  EXPECT_EQ(read_file(dest), "my notes\n");
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(home)) {
    if (entry.path() != dest) left.push_back(entry.path());
  }
  ASSERT_EQ(left.size(), 1u);
  const std::string name = left[0].filename().string();
  EXPECT_TRUE(
      std::regex_match(name, std::regex("\\.vantrel-" + std::to_string(run) + "-[A-Za-z0-9]{6}")))
      << name;
  EXPECT_TRUE(read_file(left[0].string()) == content) << "the file left is not the received one";
}

struct self_case {
  std::string name;
  bool sending;
  bool through_link;
};

class TheLineItself : public ::testing::TestWithParam<self_case> {};

TEST_P(TheLineItself, IsRefusedBeforeAnythingGoesOnTheLine) {
  const auto& c = GetParam();
  rig line;
  std::string path = line.device();
  if (c.through_link) {
    fs::create_symlink(line.device(), line.dir().path() / "port");
    path = line.dir() / "port";
  }
  std::string on_line;
  auto result = line.run(
      {c.sending ? "-p" : "-g", c.sending ? path : "A", c.sending ? "A" : path, line.device()},
      silent_peer(on_line));
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "vantrel: " + path + ": is the serial device itself\n");
  EXPECT_EQ(on_line, "");
}

INSTANTIATE_TEST_SUITE_P(Store, TheLineItself,
                         ::testing::ValuesIn(std::vector<self_case>{
                             {"AsDestination", false, false},
                             {"AsDestinationThroughALink", false, true},
                             {"AsSource", true, false},
                             {"AsSourceThroughALink", true, true},
                         }),
                         case_name());

}  // namespace
}  // namespace vantrel::test
