// The simulated Portfolio: its mapping of names into its folder, and its program.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <filesystem>

#include "rig.h"
#include "sim/names.h"

extern char** environ;

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

struct name_case {
  std::string name;
  std::string line_name;
  std::optional<std::string> file;
};

class DriveNames : public ::testing::TestWithParam<name_case> {};

TEST_P(DriveNames, MapIntoTheFolder) {
  EXPECT_EQ(sim::drive_file_name(GetParam().line_name), GetParam().file);
}

// What follows the last backslash, slash or colon counts, and it is judged after the cut: "a/.."
// leaves "..", which is refused. HoldsNul gives its length, 3, because a string made from the bare
// literal would stop at the NUL and test plain "a".
INSTANTIATE_TEST_SUITE_P(
    Sim, DriveNames,
    ::testing::ValuesIn(std::vector<name_case>{
        {"Plain", "REPORT.TXT", "REPORT.TXT"},
        {"DriveAndFolders", "C:\\SYSTEM\\REPORT.TXT", "REPORT.TXT"},
        {"DriveOnly", "A:NOTES", "NOTES"},
        {"Slashes", "../../etc/passwd", "passwd"},
        {"Empty", "", std::nullopt},
        {"Dot", ".", std::nullopt},
        {"DotDot", "..", std::nullopt},
        {"TrailingSeparator", "C:\\SYSTEM\\", std::nullopt},
        {"EndsInDotDot", "a/..", std::nullopt},
        {"HoldsNul", std::string("a\0b", 3), std::nullopt},
    }),
    case_name());

TEST(Sim, NeverReadsOutsideItsFolder) {
  temp_dir root;
  fs::create_directory(root.path() / "drive");
  write_file(root / "secret", "secret");
  fs::create_symlink(root.path() / "secret", root.path() / "drive" / "LINK");
  // Both "secret" forms are cut to "secret", which the drive folder does not hold; LINK is in the
  // folder by name but leads out of it; ".." names no file.
  for (std::string name : {"../secret", "..\\secret", "LINK", ".."}) {
    SCOPED_TRACE(name);
    rig line;
    auto result = line.run({"-g", name, line.dir() / "x", line.device()},
                           portfolio_peer({.folder = root.path() / "drive"}));
    // A refused name is answered like an empty file, so the run succeeds; the proof is that
    // nothing of the secret arrives.
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_file(line.dir() / "x"), "");
  }
}

// The vantrel-sim program, run with ARGS; ended with SIGTERM if it still runs at the end.
class sim_process {
 public:
  explicit sim_process(const std::vector<std::string>& args) {
    int pipe_fds[2];
    // Both ends close on exec in the program; the copy that adddup2 makes as its standard output
    // stays open.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return;
    std::vector<std::string> copies = args;
    std::string program = VANTREL_SIM_BINARY;
    std::vector<char*> argv{program.data()};
    for (auto& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // A failed spawn leaves pid_ unspecified; -1 keeps wait and the destructor from touching any
    // process.
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // While this process held the writing end, output would never see the end of the file.
    close(pipe_fds[1]);
    out_ = pipe_fds[0];
  }
  sim_process(const sim_process&) = delete;
  ~sim_process() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      wait();
    }
    if (out_ >= 0) close(out_);
  }

  // Everything it printed until it closed its output; OUT_LINE: only the first line.
  std::string output(bool one_line = false) {
    std::string text;
    char c;
    // One byte at a time, so that nothing after the newline is taken from the pipe and lost to a
    // later call.
    while (read(out_, &c, 1) == 1) {
      if (one_line && c == '\n') break;
      text += c;
    }
    return text;
  }
  // The exit status, or 128 plus the signal: 143 after SIGTERM. pid_ goes back to -1 once the
  // process is reaped, so the destructor does not signal a number that may by then belong to
  // another process.
  int wait() {
    int status = -1;
    if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

TEST(SimProgram, HelpExplainsItself) {
  sim_process sim({"--help"});
  std::string text = sim.output();
  EXPECT_TRUE(text.starts_with("Usage: vantrel-sim [OPTION]... FOLDER\n")) << text;
  EXPECT_NE(text.find("--once"), std::string::npos);
  EXPECT_EQ(sim.wait(), 0);
}

TEST(SimProgram, RefusesBadArguments) {
  for (auto args : std::vector<std::vector<std::string>>{
           {}, {"--block-size=0", "."}, {"--bogus", "."}, {"/nonexistent/folder"}, {".", "."}}) {
    sim_process sim(args);
    EXPECT_EQ(sim.output(), "");
    EXPECT_EQ(sim.wait(), 1);
  }
}

TEST(SimProgram, ServesOneFetchAndOneSendThenExits) {
  temp_dir drive;
  std::string content = every_byte_value(70000, 3);
  write_file(drive / "DATA.BIN", content);
  {
    sim_process sim({"--once", "--block-size=1000", drive.path().string()});
    std::string device = sim.output(true);
    ASSERT_TRUE(device.starts_with("/dev/pts/")) << device;
    // Only its folder and run are used: the line is the program's, so no peer is given.
    rig unused;
    auto result = unused.run({"-g", "C:\\DATA.BIN", unused.dir() / "got", device});
    EXPECT_EQ(result.status, 0) << result.err;
    // 70000 bytes in blocks of 1000 are 70 blocks; the run is to show one mark more than that.
    EXPECT_EQ(result.err, marks(71));
    EXPECT_TRUE(read_file(unused.dir() / "got") == content);
    EXPECT_EQ(sim.wait(), 0);
  }
  {
    sim_process sim({"--once", "--noise=4", drive.path().string()});
    std::string device = sim.output(true);
    rig unused;
    write_file(unused.dir() / "up", content.substr(0, 5000));
    auto result = unused.run({"-p", unused.dir() / "up", "UP.BIN", device});
    EXPECT_EQ(result.status, 0) << result.err;
    // Waited for before the file is read, so that the program has finished with it.
    EXPECT_EQ(sim.wait(), 0);
    EXPECT_TRUE(read_file(drive / "UP.BIN") == content.substr(0, 5000));
  }
}

TEST(SimProgram, ServesRequestsOneAfterAnother) {
  temp_dir drive;
  write_file(drive / "A", "first");
  // Without --once it goes on serving on the same device; the destructor ends it after the third
  // round.
  sim_process sim({drive.path().string()});
  std::string device = sim.output(true);
  for (int round = 0; round < 3; ++round) {
    rig unused;
    auto result = unused.run({"-g", "A", unused.dir() / "got", device});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_file(unused.dir() / "got"), "first");
  }
}

}  // namespace
}  // namespace vantrel::test
