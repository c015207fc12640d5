// Tests of the simulated Portfolio, in-process and with the built vantrel and vantrel-sim.
// The simulated Portfolio: its mapping of names into its folder, and its program.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "rig.h"
#include "sim/endpoint.h"
#include "sim/names.h"
#include "sim/process.h"
#include "sim/pseudo_terminal.h"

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

INSTANTIATE_TEST_SUITE_P(Sim, DriveNames,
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

struct entry_case {
  std::string name;
  std::vector<std::string> entries;
  std::string file;
  std::optional<std::string> found;
};

class DriveEntries : public ::testing::TestWithParam<entry_case> {};

// A name finds its file in the folder as DOS finds it, letter case aside.
TEST_P(DriveEntries, MatchLetterCaseAside) {
  EXPECT_EQ(sim::matching_entry(GetParam().entries, GetParam().file), GetParam().found);
}

INSTANTIATE_TEST_SUITE_P(
    Sim, DriveEntries,
    ::testing::ValuesIn(std::vector<entry_case>{
        {"SameCase", {".", "..", "HELLO.TXT"}, "HELLO.TXT", "HELLO.TXT"},
        {"LowerCaseAsked", {"HELLO.TXT"}, "hello.txt", "HELLO.TXT"},
        {"LowerCaseServed", {"hello.txt"}, "HELLO.TXT", "hello.txt"},
        {"MixedCase", {"Hello.Txt"}, "hELLO.tXT", "Hello.Txt"},
        // Of files that differ in case only, the first in byte order, whichever is asked.
        {"UpperCaseFirst", {"hello.txt", "HELLO.TXT", "Hello.txt"}, "hello.txt", "HELLO.TXT"},
        {"FirstInByteOrder", {"hello.txt", "Hello.txt"}, "HELLO.TXT", "Hello.txt"},
        {"None", {"HELLO.DOC", "HELLO.TX"}, "hello.txt", std::nullopt},
        // Only ASCII letters have a case here.
        {"OtherBytesAsTheyAre", {"CAF\xc9"}, "caf\xe9", std::nullopt},
    }),
    case_name());

TEST(Sim, StoresNamesInCapitals) {
  EXPECT_EQ(sim::dos_stored_name("c:\\new.txt"), "C:\\NEW.TXT");
  EXPECT_EQ(sim::dos_stored_name("caf\xe9~1"), "CAF\xe9~1");
}

TEST(Sim, NeverReadsOutsideItsFolder) {
  temp_dir root;
  fs::create_directory(root.path() / "drive");
  write_file(root / "secret", "secret");
  fs::create_symlink(root.path() / "secret", root.path() / "drive" / "LINK");
  // vantrel refuses ".." itself; the simulator's answer to it is in the table above.
  for (std::string name : {"../secret", "..\\secret", "LINK"}) {
    SCOPED_TRACE(name);
    rig line;
    auto result = line.run({"-g", name, line.dir() / "x", line.device()},
                           portfolio_peer({.folder = root.path() / "drive"}));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_file(line.dir() / "x"), "");
  }
}

// The vantrel-sim program, run with ARGS; ended with SIGTERM if it still runs at the end.
class sim_process {
 public:
  explicit sim_process(const std::vector<std::string>& args) {
    std::vector<std::string> argv{VANTREL_SIM_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = sim::start_program(argv, {.out = out_});
  }
  sim_process(const sim_process&) = delete;
  ~sim_process() {
    if (pid_ > 0) kill(pid_, SIGTERM);
    wait();
  }

  // Its first line of output, the device path, once it is there.
  std::string device() {
    for (int i = 0; i < 5000; ++i) {
      std::string text = read_file(out_);
      if (auto end = text.find('\n'); end != std::string::npos) return text.substr(0, end);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return "";
  }
  std::string output() { return read_file(out_); }
  int wait() {
    if (pid_ > 0) status_ = sim::wait_for_program(pid_, std::chrono::seconds(30)).status;
    pid_ = -1;
    return status_;
  }

 private:
  temp_dir dir_;
  std::string out_ = dir_ / "out";
  pid_t pid_ = -1;
  int status_ = -1;
};

TEST(SimProgram, HelpExplainsItself) {
  sim_process sim({"--help"});
  EXPECT_EQ(sim.wait(), 0);
  std::string text = sim.output();
  EXPECT_TRUE(text.starts_with("Usage: vantrel-sim [OPTION]... FOLDER\n")) << text;
  EXPECT_NE(text.find("--once"), std::string::npos);
}

TEST(SimProgram, RefusesBadArguments) {
  for (auto args : std::vector<std::vector<std::string>>{{},
                                                         {"--block-size=0", "."},
                                                         {"--latency=soon", "."},
                                                         {"--bogus", "."},
                                                         {"/nonexistent/folder"},
                                                         {".", "."}}) {
    sim_process sim(args);
    EXPECT_EQ(sim.wait(), 1);
    EXPECT_EQ(sim.output(), "");
  }
}

TEST(SimProgram, ServesOneFetchAndOneSendThenExits) {
  temp_dir drive;
  std::string content = every_byte_value(70000, 3);
  write_file(drive / "DATA.BIN", content);
  {
    sim_process sim({"--once", "--block-size=1000", drive.path().string()});
    std::string device = sim.device();
    ASSERT_TRUE(device.starts_with("/dev/pts/")) << device;
    rig unused;
    auto result = unused.run({"-g", "C:\\DATA.BIN", unused.dir() / "got", device});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, marks(71));
    EXPECT_TRUE(read_file(unused.dir() / "got") == content);
    EXPECT_EQ(sim.wait(), 0);
  }
  {
    sim_process sim({"--once", "--noise=4", drive.path().string()});
    std::string device = sim.device();
    rig unused;
    write_file(unused.dir() / "up", content.substr(0, 5000));
    auto result = unused.run({"-p", unused.dir() / "up", "UP.BIN", device});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(sim.wait(), 0);
    EXPECT_TRUE(read_file(drive / "UP.BIN") == content.substr(0, 5000));
  }
}

// The program finds names as DOS does: a fetch in small letters finds a file in capitals, a
// send stores its file in capitals, or over the file of that name whatever its case.
TEST(SimProgram, FindsNamesLetterCaseAside) {
  temp_dir drive;
  write_file(drive / "HELLO.TXT", "hello\n");
  write_file(drive / "notes.txt", "old notes\n");
  sim_process sim({drive.path().string()});
  const std::string device = sim.device();
  ASSERT_TRUE(device.starts_with("/dev/pts/")) << device;
  rig unused;
  const auto run = [&](const std::vector<std::string>& args) {
    auto result = unused.run(args);
    EXPECT_EQ(result.status, 0) << result.err;
  };
  run({"-g", "c:\\hello.txt", unused.dir() / "hello", device});
  EXPECT_EQ(read_file(unused.dir() / "hello"), "hello\n");

  write_file(unused.dir() / "new", "new\n");
  run({"-p", unused.dir() / "new", "c:\\new.txt", device});
  run({"-g", "C:\\NEW.TXT", unused.dir() / "new-back", device});
  EXPECT_EQ(read_file(unused.dir() / "new-back"), "new\n");

  write_file(unused.dir() / "notes", "new notes\n");
  run({"-p", unused.dir() / "notes", "C:\\NOTES.TXT", device});
  // Served one after the other: the send is stored once the fetch after it is answered.
  run({"-g", "c:\\Notes.Txt", unused.dir() / "notes-back", device});
  EXPECT_EQ(read_file(unused.dir() / "notes-back"), "new notes\n");
  std::vector<std::string> served;
  for (const auto& entry : fs::directory_iterator(drive.path())) {
    served.push_back(entry.path().filename());
  }
  std::sort(served.begin(), served.end());
  EXPECT_EQ(served, (std::vector<std::string>{"HELLO.TXT", "NEW.TXT", "notes.txt"}));
  EXPECT_EQ(read_file(drive / "notes.txt"), "new notes\n");
}

// A hang-up loses none of what was sent before it: the program that reads the line has
// taken all of it first.
TEST(SimProgram, HangsUpOnceTheProgramHasReadAllThatCame) {
  // The simulation finds the program on its line as a port's holder is found.
  skip_unless_platform(other_processes);
  temp_dir drive;
  write_file(drive / "DATA.BIN", every_byte_value(70000, 5));
  sim_process sim(
      {"--once", "--block-size=1000", "--hang-up-after-bytes=5000", drive.path().string()});
  std::string device = sim.device();
  rig unused;
  auto result = unused.run({"-g", "DATA.BIN", unused.dir() / "got", device});
  EXPECT_EQ(result.status, 3);
  // Four blocks of 1000 bytes whole, then a length and 990 bytes of the fifth.
  EXPECT_TRUE(std::regex_match(
      result.err, failure_line(device, line_gone + " after 4990 bytes of the file" + restart_hint,
                               marks_pattern(4))))
      << result.err;
  EXPECT_EQ(sim.wait(), 0);
}

// At 9600 baud, 10 bits a character, a 4800-byte answer takes its 5 s on the line.
TEST(Sim, PacesTheLineAtItsSpeed) {
  temp_dir drive;
  const std::string content = every_byte_value(4800, 17);
  write_file(drive / "F", content);
  rig line;
  auto result = line.run({"-g", "F", line.dir() / "x", line.device()},
                         portfolio_peer({.folder = drive.path(), .baud = 9600}));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(read_file(line.dir() / "x") == content);
  // Never faster than the line; how much slower a busy machine makes it is the benchmark's
  // to measure.
  EXPECT_GE(result.elapsed, std::chrono::milliseconds(4500));
}

struct latency_case {
  std::string name;
  bool send;  // a send of SIZE bytes; otherwise a fetch
  std::size_t size;
  std::size_t holds;  // how many times the run must wait for held bytes, at the least
};

class AdapterLatency : public ::testing::TestWithParam<latency_case> {};

// A USB adapter's latency timer holds the ready byte of every block of a send, and the last
// part of a fetch answer: the run takes at least that much longer, and every byte gets
// through in order.
TEST_P(AdapterLatency, HoldsWhatThePortfolioSends) {
  const latency_case& c = GetParam();
  constexpr auto latency = std::chrono::milliseconds(100);
  temp_dir drive;
  rig line;
  const std::string content = every_byte_value(c.size, 11);
  const std::string local = line.dir() / "local";
  if (c.send) {
    write_file(local, content);
  } else {
    write_file(drive / "F", content);
  }
  auto result =
      line.run(c.send ? std::vector<std::string>{"-p", local, "F", line.device()}
                      : std::vector<std::string>{"-g", "F", local, line.device()},
               portfolio_peer({.folder = drive.path(), .cut = {300}, .latency = latency}));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(read_file(c.send ? drive / "F" : local) == content);
  EXPECT_GE(result.elapsed, latency * c.holds);
}

INSTANTIATE_TEST_SUITE_P(Sim, AdapterLatency,
                         ::testing::ValuesIn(std::vector<latency_case>{
                             // Three blocks of 256, three ready bytes held.
                             {"Send", true, 600, 3},
                             // Blocks of 300: every 62 bytes go at once, the last part waits.
                             {"Fetch", false, 1000, 1},
                         }),
                         case_name());

// The adapter lets its bytes go in a packet as soon as 62 are held, and the rest once their
// time is up.
TEST(Sim, AdapterSendsAFullPacketAtOnce) {
  sim::pseudo_terminal line;
  sim::endpoint peer(line);
  peer.hold_for(std::chrono::milliseconds(50));
  const std::string bytes = every_byte_value(63, 4);
  peer.write(bytes);
  // Nothing has let the 63rd byte go: the peer has not waited since.
  std::string got(62, '\0');
  for (std::size_t at = 0; at < got.size();) {
    pollfd ready{line.holder(), POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 10000), 1) << "the full packet was held";
    const ssize_t n = ::read(line.holder(), got.data() + at, got.size() - at);
    ASSERT_GT(n, 0);
    at += static_cast<std::size_t>(n);
  }
  EXPECT_EQ(got, bytes.substr(0, 62));
  EXPECT_FALSE(line.device_has_input());
  peer.pause(std::chrono::milliseconds(50));
  char last = 0;
  ASSERT_EQ(::read(line.holder(), &last, 1), 1);
  EXPECT_EQ(last, bytes[62]);
}

TEST(SimProgram, ServesRequestsOneAfterAnother) {
  temp_dir drive;
  write_file(drive / "A", "first");
  sim_process sim({drive.path().string()});
  std::string device = sim.device();
  for (int round = 0; round < 3; ++round) {
    rig unused;
    auto result = unused.run({"-g", "A", unused.dir() / "got", device});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_file(unused.dir() / "got"), "first");
  }
}

}  // namespace
}  // namespace vantrel::test
