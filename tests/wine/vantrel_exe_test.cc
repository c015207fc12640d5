// End-to-end tests of the Windows build: vantrel.exe under Wine, on a COM port of the test's
// own leading to a pseudo-terminal whose master side the simulated Portfolio answers on.
// They check the bytes on the line, the console text, the files, the exit status and the
// port's settings after the run, as the Linux build's tests do.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "rig.h"
#include "sim/endpoint.h"
#include "sim/portfolio.h"
#include "sim/process.h"
#include "sim/pseudo_terminal.h"
#include "sim/session.h"
#include "wine/com_port.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string no_answer_hint =
    "; is the transfer program running and waiting on the Portfolio, at the port's speed, with "
    "the cable in?";

// The speed that the line has before each run, which no run chooses by itself: a run that
// does not put the port back leaves its own.
constexpr speed_t found_speed = B1200;

// TEXT with every CR LF as LF: console lines end in CR LF on Windows.
std::string host_lines(const std::string& text) {
  std::string lines;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lines += text[i];
  }
  return lines;
}

// The port's DCB fields as the probe reads them through Windows ("dcb baud=1200 ..."), or
// what went wrong.
std::string dcb_fields(const std::string& port) {
  temp_dir scratch;
  write_file(scratch / "commands", "open " + port + "\ndcb\n");
  sim::program_options options;
  options.in = scratch / "commands";
  options.out = scratch / "out";
  options.err = scratch / "err";
  options.environment = wine_environment(VANTREL_WINE_PREFIX);
  const auto end = sim::wait_for_program(
      sim::start_program({VANTREL_WINE, VANTREL_SERIAL_PORT_PROBE}, options), 60s);
  for (const std::string& line : split_lines(host_lines(read_file(scratch / "out")))) {
    if (line.rfind("dcb ", 0) == 0) return line;
  }
  return "no dcb from the probe (status " + std::to_string(end.status) +
         "): " + read_file(scratch / "err");
}

// The process of the Windows program that the wine process WINE runs: WINE itself once it
// has become the program, or the one among its descendants that runs PROGRAM; -1 when none.
pid_t windows_process(pid_t wine, const std::string& program) {
  const auto runs_program = [&](pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string first;
    std::getline(in, first, '\0');
    return first.size() >= program.size() &&
           first.compare(first.size() - program.size(), program.size(), program) == 0;
  };
  const auto parent_of = [](pid_t pid) -> pid_t {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t parent = -1;
    rest >> state >> parent;
    return parent;
  };
  if (runs_program(wine)) return wine;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() ||
        !std::all_of(name.begin(), name.end(), [](char d) { return d >= '0' && d <= '9'; }))
      continue;
    const pid_t pid = std::stoi(name);
    for (pid_t up = pid; up > 1; up = parent_of(up)) {
      if (up == wine) {
        if (runs_program(pid)) return pid;
        break;
      }
    }
  }
  return -1;
}

// What a run of vantrel.exe left behind.
struct exe_result {
  int status = -1;
  bool hung = false;
  std::string out;  // as written
  std::string err;  // its lines ending in LF
  std::string peer_error;
  std::optional<termios> settings_before;
  std::optional<termios> settings_after;
  std::string dcb_before;
  std::string dcb_after;  // empty where the line was gone after the run
};

// A pseudo-terminal, a COM port of the test's own leading to it, and the runs of vantrel.exe
// on that port; DEVICE, in the arguments, stands for the port's name.
class exe_line {
 public:
  exe_line() : port_(VANTREL_WINE, VANTREL_WINE_PREFIX, line_.device()) {
    termios settings = settings_of(line_.holder());
    cfsetispeed(&settings, found_speed);
    cfsetospeed(&settings, found_speed);
    tcsetattr(line_.holder(), TCSANOW, &settings);
  }

  std::string port() const { return port_.name(); }
  const temp_dir& dir() const { return dir_; }
  sim::pseudo_terminal& line() { return line_; }

  exe_result run(const std::vector<std::string>& args, const peer_fn& peer,
                 const std::string& in = "/dev/null") {
    exe_result result;
    result.dcb_before = dcb_fields(port());
    std::vector<std::string> argv = {VANTREL_WINE, VANTREL_EXE};
    for (const auto& arg : substituted(args, {{"DEVICE", port()}})) argv.push_back(arg);
    sim::program_options options;
    options.in = in;
    options.out = logs_ / "out";
    options.err = logs_ / "err";
    options.environment = wine_environment(VANTREL_WINE_PREFIX);
    sim::session_end end = sim::run_session(line_, argv, options, peer, 50s);
    // vantrel prints a line for every failure and its banner before it touches the line: a
    // status of 1 with nothing written is Wine's, failing to start the program (seen once in
    // a new prefix on a busy machine), and the run is made again, once.
    if (end.program.status == 1 && !end.program.killed && read_file(logs_ / "out").empty() &&
        read_file(logs_ / "err").empty()) {
      std::cout << "wine ended with status 1 before vantrel.exe wrote anything; run again\n";
      end = sim::run_session(line_, argv, options, peer, 50s);
    }
    result.status = end.program.status;
    result.hung = end.program.killed;
    result.out = read_file(logs_ / "out");
    result.err = host_lines(read_file(logs_ / "err"));
    result.peer_error = end.peer_error;
    result.settings_before = end.settings_before;
    result.settings_after = end.settings_after;
    if (!line_.hung_up()) result.dcb_after = dcb_fields(port());
    return result;
  }

 private:
  temp_dir dir_;
  temp_dir logs_;
  sim::pseudo_terminal line_{true};
  com_port port_;
};

#define skip_without_vantrel_exe() \
  if (!fs::exists(VANTREL_EXE)) GTEST_SKIP() << "vantrel.exe is not built (" VANTREL_EXE ")"

// The port as the run found it: the DCB's own fields through Windows, and the line's speed
// and character size on the pseudo-terminal. A round trip of the DCB under Wine sets other
// termios flags (IGNBRK, CLOCAL, NOFLSH, VMIN), which say nothing of the run.
void expect_port_as_found(const exe_result& result) {
  EXPECT_EQ(result.dcb_after, result.dcb_before);
  EXPECT_NE(result.dcb_before.find("baud=1200 "), std::string::npos) << result.dcb_before;
  ASSERT_TRUE(result.settings_before && result.settings_after);
  EXPECT_EQ(cfgetospeed(&*result.settings_after), cfgetospeed(&*result.settings_before));
  EXPECT_EQ(cfgetispeed(&*result.settings_after), cfgetispeed(&*result.settings_before));
  const tcflag_t shape = CSIZE | PARENB | CSTOPB | CRTSCTS;
  EXPECT_EQ(result.settings_after->c_cflag & shape, result.settings_before->c_cflag & shape);
}

// --- Fetch and send, byte for byte ---

struct size_case {
  std::string name;
  std::size_t size;
  std::vector<std::size_t> cut{65535};  // the Portfolio's blocks of a fetch answer
};

const std::vector<size_case> sizes = {
    {"Empty", 0},         {"OneByte", 1},
    {"OneBlock", 256},    {"OneBlockAndOne", 257},
    {"FullBlock", 65535}, {"EveryByteValueInUnevenBlocks", 20000, {1, 300, 7, 65535, 256}},
};

void PrintTo(const size_case& c, std::ostream* out) { *out << c.name; }

class ExeFetch : public ::testing::TestWithParam<size_case> {};

TEST_P(ExeFetch, StoresTheFileExactly) {
  skip_without_vantrel_exe();
  const auto& c = GetParam();
  temp_dir drive;
  const std::string content = every_byte_value(c.size, static_cast<unsigned>(c.size) + 1);
  write_file(drive / "FILE.BIN", content);
  exe_line line;
  const std::string dest = line.dir() / "out.bin";
  std::string extra = "unset";
  std::size_t blocks = 0;
  auto result = line.run({"-g", "C:\\FILE.BIN", dest, "DEVICE"},
                         portfolio_peer({.folder = drive.path(), .cut = c.cut}, &extra, &blocks));
  ASSERT_FALSE(result.hung);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(host_lines(result.out), banner + announcement("C:\\FILE.BIN", dest));
  EXPECT_EQ(result.err, marks(blocks + 1) + (content.empty() ? empty_warning("C:\\FILE.BIN") : ""));
  EXPECT_TRUE(read_file(dest) == content) << "the stored file differs";
  EXPECT_EQ(extra, "") << "the host wrote after its request";
  EXPECT_EQ(result.peer_error, "");
  expect_port_as_found(result);
}

INSTANTIATE_TEST_SUITE_P(Wine, ExeFetch, ::testing::ValuesIn(sizes), case_name());

class ExeSend : public ::testing::TestWithParam<size_case> {};

// The scripted Portfolio checks every byte: the request with its size, then a marker and the
// file's next slice for each ready byte it gives.
TEST_P(ExeSend, PutsExactlyTheBlocksOnTheLine) {
  skip_without_vantrel_exe();
  const std::size_t size = GetParam().size;
  exe_line line;
  const std::string source = line.dir() / "source.bin";
  const std::string content = every_byte_value(size, static_cast<unsigned>(size) + 3);
  write_file(source, content);
  const std::string name = "B:\\UP.BIN";
  std::string header, extra;
  std::vector<std::string> blocks;
  auto result = line.run({"-p", source, name, "DEVICE"}, [&](sim::endpoint& peer, pid_t) {
    header = peer.read(2 + name.size() + 2);
    for (std::size_t at = 0; at < size; at += 256) {
      peer.write(" ");
      blocks.push_back(peer.read(1 + std::min<std::size_t>(256, size - at)));
    }
    extra = peer.read_until_closed();
  });
  ASSERT_FALSE(result.hung);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(host_lines(result.out), banner + sending_announcement(source, name));
  EXPECT_EQ(header, std::string("p") + static_cast<char>(name.size()) + name +
                        static_cast<char>(size & 0xFF) + static_cast<char>(size >> 8));
  const std::size_t expected_blocks = (size + 255) / 256;
  ASSERT_EQ(blocks.size(), expected_blocks);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_TRUE(blocks[i] == "0" + content.substr(i * 256, 256)) << "block " << i;
  }
  EXPECT_EQ(extra, "");
  EXPECT_EQ(result.err, marks(expected_blocks));
  EXPECT_EQ(read_file(source), content);
  expect_port_as_found(result);
}

INSTANTIATE_TEST_SUITE_P(Wine, ExeSend, ::testing::ValuesIn(sizes), case_name());

// --- DOS text (-a) ---

struct text_case {
  std::string name;
  std::string text;  // DOS text on the Portfolio for a fetch; a host file for a send
  std::vector<std::size_t> cut{65535};
};

void PrintTo(const text_case& c, std::ostream* out) { *out << c.name; }

class ExeTextFetch : public ::testing::TestWithParam<text_case> {};

TEST_P(ExeTextFetch, StoresTheFileWithTheHostsLineEnds) {
  skip_without_vantrel_exe();
  const auto& c = GetParam();
  temp_dir drive;
  write_file(drive / "NOTES.TXT", c.text);
  exe_line line;
  const std::string dest = line.dir() / "notes.txt";
  std::string extra = "unset";
  std::size_t blocks = 0;
  auto result = line.run({"-a", "-g", "C:\\NOTES.TXT", dest, "DEVICE"},
                         portfolio_peer({.folder = drive.path(), .cut = c.cut}, &extra, &blocks));
  ASSERT_FALSE(result.hung);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(host_lines(result.out), banner + announcement("C:\\NOTES.TXT", dest));
  EXPECT_TRUE(read_file(dest) == as_host_text(c.text)) << "the stored file differs";
  EXPECT_EQ(result.err, marks(blocks + 1) + (c.text.empty() ? empty_warning("C:\\NOTES.TXT") : ""));
  EXPECT_EQ(extra, "");
  expect_port_as_found(result);
}

INSTANTIATE_TEST_SUITE_P(Wine, ExeTextFetch,
                         ::testing::ValuesIn(std::vector<text_case>{
                             {"DosLines", "first\r\nsecond\r\n\r\nlast"},
                             {"CrLfSplitAcrossBlocks", "one\r\ntwo\r\n", {4}},
                             {"LoneCrKept", "over\rstrike\r\nends\r"},
                             {"CrCrLf", "a\r\r\nb", {2}},
                             {"CtrlZAtTheEndDropped", "text\r\n\x1A"},
                             {"CtrlZInTheMiddleKept", "a\x1A\r\nb\r\n"},
                             {"EmptyFile", ""},
                         }),
                         case_name());

class ExeTextSend : public ::testing::TestWithParam<text_case> {};

TEST_P(ExeTextSend, PutsTheFileWithDosLineEndsOnTheLine) {
  skip_without_vantrel_exe();
  const auto& c = GetParam();
  exe_line line;
  const std::string source = line.dir() / "notes.txt";
  write_file(source, c.text);
  const std::string converted = as_dos_text(c.text);
  const std::size_t size = converted.size();
  const std::string name = "C:\\NOTES.TXT";
  std::string header, on_line, extra;
  auto result = line.run({"-a", "-p", source, name, "DEVICE"}, [&](sim::endpoint& peer, pid_t) {
    header = peer.read(2 + name.size() + 2);
    for (std::size_t at = 0; at < size; at += 256) {
      peer.write(" ");
      const std::string block = peer.read(1 + std::min<std::size_t>(256, size - at));
      EXPECT_EQ(block.substr(0, 1), "0");
      on_line += block.substr(1);
    }
    extra = peer.read_until_closed();
  });
  ASSERT_FALSE(result.hung);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(host_lines(result.out), banner + sending_announcement(source, name));
  EXPECT_EQ(header, std::string("p") + static_cast<char>(name.size()) + name +
                        static_cast<char>(size & 0xFF) + static_cast<char>(size >> 8));
  EXPECT_TRUE(on_line == converted) << "the bytes on the line differ";
  EXPECT_EQ(extra, "");
  EXPECT_EQ(result.err, marks((size + 255) / 256));
  expect_port_as_found(result);
}

INSTANTIATE_TEST_SUITE_P(Wine, ExeTextSend,
                         ::testing::ValuesIn(std::vector<text_case>{
                             {"HostLines", "first\nsecond\n\nlast"},
                             {"DosLineEndsKept", "one\r\ntwo\nthree\r\n"},
                             {"LoneCrAndCtrlZKept", "over\rstrike\x1A\n\x1A"},
                             {"OneBlockGrowsIntoTwo", std::string(200, '\n')},
                             {"EmptyFile", ""},
                         }),
                         case_name());

// --- Standard output ---

TEST(ExeFetchToStandardOutput, KeepsEveryByte) {
  skip_without_vantrel_exe();
  temp_dir drive;
  // Every byte value, LF and CR LF among them, which a text-mode stream would change.
  const std::string content = every_byte_value(5000, 9) + "\n\r\n\x1A";
  write_file(drive / "F", content);
  exe_line line;
  std::size_t blocks = 0;
  auto result = line.run({"-g", "F", "-", "DEVICE"},
                         portfolio_peer({.folder = drive.path(), .cut = {1000}}, nullptr, &blocks));
  ASSERT_FALSE(result.hung);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(result.out == content) << "standard output differs from the file ("
                                     << result.out.size() << " bytes for " << content.size() << ")";
  // With the file on standard output, the banner and the announcement go to standard error.
  EXPECT_EQ(result.err, banner + announcement("F", "-") + marks(blocks + 1));
  expect_port_as_found(result);
}

// --- Failures ---

struct silence_case {
  std::string name;
  std::string answer;  // what the Portfolio sends before it falls silent, staying on the line
  std::string err;     // DEV stands for the port
};

void PrintTo(const silence_case& c, std::ostream* out) { *out << c.name; }

class ExeSilence : public ::testing::TestWithParam<silence_case> {};

TEST_P(ExeSilence, EndsAfterTheTimeOutWithTheOldFileWhole) {
  skip_without_vantrel_exe();
  const auto& c = GetParam();
  exe_line line;
  const std::string dest = line.dir() / "local";
  write_file(dest, "keep me");
  const std::string before = folder_state(line.dir().path());
  const auto started = std::chrono::steady_clock::now();
  std::string request;
  auto result = line.run({"-t", "1", "-g", "F", dest, "DEVICE"}, [&](sim::endpoint& peer, pid_t) {
    request = peer.read(3);
    peer.write(c.answer);
    peer.read_until_closed();
  });
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(result.hung);
  EXPECT_EQ(request,
            "g\x01"
            "F");
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.err, std::regex_replace(c.err, std::regex("DEV"), line.port()));
  EXPECT_GE(elapsed, 1s) << "gave up before the time-out";
  EXPECT_EQ(read_file(dest), "keep me");
  EXPECT_EQ(folder_state(line.dir().path()), before);
  expect_port_as_found(result);
}

INSTANTIATE_TEST_SUITE_P(
    Wine, ExeSilence,
    ::testing::ValuesIn(std::vector<silence_case>{
        {"SilentAfterRequest", "",
         "vantrel: DEV: no answer from the Portfolio for 1 s after 0 bytes of the file" +
             no_answer_hint + "\n"},
        {"SilentAfterOneByte", length_bytes(300) + "a",
         "vantrel: DEV: no answer from the Portfolio for 1 s after 1 byte of the file" +
             restart_hint + "\n"},
        {"SilentMidBlock",
         length_bytes(300) + std::string(300, 'a') + length_bytes(300) + std::string(100, 'b'),
         "+\nvantrel: DEV: no answer from the Portfolio for 1 s after 400 bytes of the file" +
             restart_hint + "\n"},
    }),
    case_name());

struct cut_case {
  std::string name;
  std::size_t cut;    // bytes of the answer before the Portfolio hangs up
  std::size_t data;   // the file's bytes that came
  std::size_t whole;  // the blocks that came whole
};

void PrintTo(const cut_case& c, std::ostream* out) { *out << c.name; }

class ExeCutOff : public ::testing::TestWithParam<cut_case> {};

// The Portfolio hangs up inside its answer. Under Wine a read on a line that is gone ends with
// Windows' reason ("Not ready"), and bytes that came just before the hang-up may go with it:
// the count is at most what came; the marks, the status and the file are as on Linux.
TEST_P(ExeCutOff, EndsWithALinkErrorAndLeavesTheFileAsItWas) {
  skip_without_vantrel_exe();
  const auto& c = GetParam();
  temp_dir drive;
  write_file(drive / "F", every_byte_value(1000));
  exe_line line;
  const std::string dest = line.dir() / "out";
  write_file(dest, "old");
  const std::string before = folder_state(line.dir().path());
  auto result = line.run(
      {"-t", "2", "-g", "F", dest, "DEVICE"},
      portfolio_peer({.folder = drive.path(), .cut = {300}, .hang_up_after_bytes = c.cut}));
  ASSERT_FALSE(result.hung);
  EXPECT_EQ(result.status, 3);
  std::smatch found;
  ASSERT_TRUE(std::regex_match(
      result.err, found,
      failure_line(line.port(), "[^\n]+ after ([0-9]+) bytes? of the file" + restart_hint,
                   marks_pattern(c.whole))))
      << result.err;
  EXPECT_LE(std::stoul(found[1].str()), c.data) << "counted bytes that never came";
  EXPECT_EQ(read_file(dest), "old");
  EXPECT_EQ(folder_state(line.dir().path()), before);
}

INSTANTIATE_TEST_SUITE_P(Wine, ExeCutOff,
                         ::testing::ValuesIn(std::vector<cut_case>{
                             {"InTheLength", 1, 0, 0},
                             {"AfterTheLength", 2, 0, 0},
                             {"AfterOneByte", 3, 1, 0},
                             {"AfterABlock", 302, 300, 1},
                             {"InTheSecondBlock", 402, 398, 1},
                             {"InTheEndBlock", 1009, 1000, 4},
                         }),
                         case_name());

TEST(ExePort, ThatLeadsNowhereIsRefusedWithItsName) {
  skip_without_vantrel_exe();
  temp_dir dir;
  // A COM port of the test's own whose device is not there.
  com_port nowhere(VANTREL_WINE, VANTREL_WINE_PREFIX, dir / "no-such-device");
  const std::string dest = dir / "dest";
  write_file(dest, "keep me");
  sim::program_options options;
  options.out = dir / "out";
  options.err = dir / "err";
  options.environment = wine_environment(VANTREL_WINE_PREFIX);
  const auto end = sim::wait_for_program(
      sim::start_program({VANTREL_WINE, VANTREL_EXE, "-g", "F", dest, nowhere.name()}, options),
      50s);
  ASSERT_FALSE(end.killed);
  EXPECT_EQ(end.status, 2);
  const std::string err = host_lines(read_file(dir / "err"));
  EXPECT_TRUE(
      std::regex_match(err, std::regex("vantrel: " + nowhere.name() + ": [^\n]*--list[^\n]*\n")))
      << err;
  EXPECT_EQ(read_file(dest), "keep me");
}

TEST(ExePort, InUseByAnotherRunIsRefusedNamingIt) {
  skip_without_vantrel_exe();
  temp_dir drive;
  write_file(drive / "F", "the file");
  exe_line line;
  const std::string dest = line.dir() / "first";
  const std::string second_dest = line.dir() / "second";
  write_file(second_dest, "keep me");
  sim::program_end second;
  auto result = line.run({"-g", "F", dest, "DEVICE"}, [&](sim::endpoint& peer, pid_t) {
    std::ostringstream log;
    sim::portfolio drive_program({.folder = drive.path()}, log);
    const std::uint8_t command = peer.get();
    // The first run has sent its request: the port is its own until it ends.
    sim::program_options options;
    options.out = line.dir() / "second.out";
    options.err = line.dir() / "second.err";
    options.environment = wine_environment(VANTREL_WINE_PREFIX);
    second = sim::wait_for_program(
        sim::start_program({VANTREL_WINE, VANTREL_EXE, "-g", "F", second_dest, line.port()},
                           options),
        40s);
    drive_program.serve(peer, command);
    peer.read_until_closed();
  });
  ASSERT_FALSE(result.hung);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read_file(dest), "the file");
  EXPECT_FALSE(second.killed);
  EXPECT_EQ(second.status, 2);
  const std::string err = host_lines(read_file(line.dir() / "second.err"));
  EXPECT_TRUE(std::regex_match(err, std::regex("vantrel: " + line.port() +
                                               ": in use by vantrel \\(process [0-9]+\\)[^\n]*\n")))
      << err;
  EXPECT_EQ(read_file(second_dest), "keep me");
  expect_port_as_found(result);
}

// --- Ctrl-C ---

class ExeInterrupt : public ::testing::TestWithParam<std::vector<std::string>> {};

// Without -b a run keeps the speed and every field that the DCB shows as it found them on the
// pseudo-terminal, so only a run with -b changes what "put back" can be seen by.
TEST_P(ExeInterrupt, PutsThePortBackAndKeepsTheOldFile) {
  skip_without_vantrel_exe();
  exe_line line;
  const fs::path home = line.dir().path() / "home";
  fs::create_directory(home);
  const std::string dest = (home / "notes.txt").string();
  write_file(dest, "my notes\n");
  const std::string before = folder_state(home.string());
  pid_t windows = -1;
  std::vector<std::string> args = GetParam();
  for (const char* arg : {"-g", "F"}) args.emplace_back(arg);
  args.push_back(dest);
  args.emplace_back("DEVICE");
  auto result = line.run(args, [&](sim::endpoint& peer, pid_t wine) {
    peer.read(3);
    peer.write(length_bytes(65535) + std::string(100, 'a'));
    ASSERT_TRUE(within_a_while([&] {
      return (windows = windows_process(wine, "vantrel.exe")) > 0;
    })) << "no process of vantrel.exe under wine "
        << wine;
    // Wine makes a SIGINT the console's Ctrl-C for the program.
    kill(windows, SIGINT);
    peer.read_until_closed();
  });
  ASSERT_FALSE(result.hung);
  EXPECT_EQ(result.status, 130);
  EXPECT_EQ(result.err, "vantrel: " + line.port() + ": interrupted" + restart_hint + "\n");
  EXPECT_EQ(folder_state(home.string()), before);
  expect_port_as_found(result);
}

INSTANTIATE_TEST_SUITE_P(Wine, ExeInterrupt,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"-b", "9600"}),
                         [](const ::testing::TestParamInfo<std::vector<std::string>>& run) {
                           return run.param.empty() ? std::string("AtTheFoundSpeed")
                                                    : std::string("AtASpeedOfItsOwn");
                         });

}  // namespace
}  // namespace vantrel::test
