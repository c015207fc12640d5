// The Windows serial port (win32_serial_port) on a COM port of the test's own under Wine,
// leading to a pseudo-terminal: a probe program runs it one command at a time while the test
// plays the other end of the line on the master side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cases.h"
#include "sim/process.h"
#include "sim/pseudo_terminal.h"
#include "wine/com_port.h"
#include "wine/line_bytes.h"

namespace vantrel::test {
namespace {

using clock_type = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

// A reply's word I, or "" where it has fewer (an empty hex field).
std::string word(const std::string& line, std::size_t i) {
  const std::vector<std::string> all = words(line);
  return i < all.size() ? all[i] : std::string();
}

// The time a reply gives last, in milliseconds.
long long reply_ms(const std::string& line) { return std::stoll(words(line).back()); }

// The probe under Wine, on standard input and output of its own: ask() sends one command and
// waits for its answer. Its standard output is a FIFO, opened here before the probe starts.
class probe {
 public:
  probe() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vantrel-serial-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
      throw std::system_error(errno, std::generic_category(), "mkdtemp");
    folder_ = pattern;
    const std::string fifo = folder_ + "/out";
    if (mkfifo(fifo.c_str(), 0600) != 0)
      throw std::system_error(errno, std::generic_category(), "mkfifo");
    out_ = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (out_ < 0) throw std::system_error(errno, std::generic_category(), "open " + fifo);
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    sim::program_options options;
    options.in_descriptor = in[0];
    options.out = fifo;
    options.err = folder_ + "/err";
    options.environment = wine_environment(VANTREL_WINE_PREFIX);
    pid_ = sim::start_program({VANTREL_WINE, VANTREL_SERIAL_PORT_PROBE}, options);
    close(in[0]);
    in_ = in[1];
  }
  probe(const probe&) = delete;
  probe& operator=(const probe&) = delete;
  ~probe() {
    if (in_ >= 0) close(in_);
    sim::wait_for_program(pid_, seconds(30));
    close(out_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  void send(const std::string& command) { write_bytes(in_, command + "\n"); }
  // The next line of the probe's answers, without its CR LF.
  std::string reply() {
    const auto deadline = clock_type::now() + seconds(60);
    for (;;) {
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - clock_type::now());
      if (left.count() <= 0) throw std::runtime_error("no answer from the probe: " + errors());
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
        throw std::system_error(errno, std::generic_category(), "poll");
      }
      char chunk[65536];
      const ssize_t n = read(out_, chunk, sizeof chunk);
      if (n == 0) throw std::runtime_error("the probe ended: " + errors());
      if (n > 0) buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  std::string ask(const std::string& command) {
    send(command);
    return reply();
  }
  std::string errors() const {
    std::ifstream in(folder_ + "/err", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  std::string folder_;
  int out_ = -1;
  int in_ = -1;
  pid_t pid_ = -1;
  std::string buffer_;
};

// A pseudo-terminal, a COM port of the test's own leading to it, and the probe.
struct line_under_wine {
  explicit line_under_wine(bool raw = false) : line(raw) {}
  // Opens the port and sets it up at BAUD ("-": the speed as found); the answers.
  void open_and_set_up(const std::string& baud) {
    ASSERT_EQ(windows.ask("open " + port.name()), "ok");
    ASSERT_EQ(windows.ask("setup " + baud), "ok");
  }

  sim::pseudo_terminal line;
  com_port port{VANTREL_WINE, VANTREL_WINE_PREFIX, line.device()};
  probe windows;
};

// --- Names ---

struct path_case {
  std::string name;
  std::string given;
  std::string path;
};

void PrintTo(const path_case& c, std::ostream* out) { *out << c.name; }

class ComPortPath : public ::testing::TestWithParam<path_case> {};

TEST_P(ComPortPath, HasTheDevicePrefixOnce) {
  probe windows;
  EXPECT_EQ(windows.ask("path " + GetParam().given), "path " + GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(Wine, ComPortPath,
                         ::testing::ValuesIn(std::vector<path_case>{
                             {"Upper", "COM5", "\\\\.\\COM5"},
                             {"Lower", "com5", "\\\\.\\com5"},
                             {"TenAndUp", "COM12", "\\\\.\\COM12"},
                             {"DevicePath", "\\\\.\\COM12", "\\\\.\\COM12"},
                         }),
                         case_name());

struct name_case {
  std::string name;
  std::string before;  // what comes before the port's number
};

void PrintTo(const name_case& c, std::ostream* out) { *out << c.name; }

class SerialPortOpen : public ::testing::TestWithParam<name_case> {};

TEST_P(SerialPortOpen, ReachesThePortOfThatName) {
  line_under_wine wine(true);
  ASSERT_EQ(wine.windows.ask("open " + GetParam().before + std::to_string(wine.port.number())),
            "ok");
  ASSERT_EQ(wine.windows.ask("setup 9600"), "ok");
  EXPECT_EQ(word(wine.windows.ask("write 3 5a0aff 10000"), 1), "done");
  EXPECT_EQ(hex(read_bytes(wine.line.master(), 3, clock_type::now() + seconds(30))), "5a0aff");
}

INSTANTIATE_TEST_SUITE_P(Wine, SerialPortOpen,
                         ::testing::ValuesIn(std::vector<name_case>{
                             {"Upper", "COM"},
                             {"Lower", "com"},
                             {"DevicePath", "\\\\.\\COM"},
                         }),
                         case_name());

TEST(SerialPortOpenFailure, IsWindowsOwnErrorForAPortThatIsNotThere) {
  probe windows;
  // ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(word(windows.ask("open VANTRELNOPORT"), 1), "2");
}

// --- The set-up and the restore ---

// How the test finds the line before the probe opens it: the system's default, or speed,
// stop bits and RTS/CTS set on the device side.
struct found_line {
  speed_t speed = 0;  // 0: the default
  bool two_stop_bits = false;
  bool rts_cts = false;
};

struct setup_case {
  std::string name;
  found_line found;
  std::string baud;  // "-": none given
  unsigned long baud_then;
  speed_t speed_then;
  const char* stop_bits_then;
  const char* cts_flow_then;
};

void PrintTo(const setup_case& c, std::ostream* out) { *out << c.name; }

void make_found(const sim::pseudo_terminal& line, const found_line& found) {
  termios settings{};
  ASSERT_EQ(tcgetattr(line.holder(), &settings), 0);
  if (found.speed != 0) {
    cfsetispeed(&settings, found.speed);
    cfsetospeed(&settings, found.speed);
  }
  if (found.two_stop_bits) settings.c_cflag |= CSTOPB;
  if (found.rts_cts) settings.c_cflag |= CRTSCTS;
  ASSERT_EQ(tcsetattr(line.holder(), TCSANOW, &settings), 0);
}

class SerialPortSetUp : public ::testing::TestWithParam<setup_case> {};

TEST_P(SerialPortSetUp, MakesAnEightBitLineAndPutsTheDcbBackAsFound) {
  const setup_case& c = GetParam();
  line_under_wine wine;
  make_found(wine.line, c.found);
  ASSERT_EQ(wine.windows.ask("open " + wine.port.name()), "ok");
  const std::string found = wine.windows.ask("dcb");
  ASSERT_EQ(wine.windows.ask("setup " + c.baud), "ok");

  const std::string set = wine.windows.ask("dcb");
  const std::string description = wine.windows.ask("describe");
  termios settings{};
  ASSERT_EQ(tcgetattr(wine.line.master(), &settings), 0);
  EXPECT_NE(set.find("baud=" + std::to_string(c.baud_then) + " bytesize=8 parity=0 stopbits=" +
                     c.stop_bits_then + " ctsflow=" + c.cts_flow_then),
            std::string::npos)
      << set;
  EXPECT_NE(set.find("outx=0 inx=0"), std::string::npos) << set;
  EXPECT_EQ(cfgetospeed(&settings), c.speed_then);
  EXPECT_EQ(settings.c_cflag & (CSIZE | PARENB), static_cast<tcflag_t>(CS8));
  EXPECT_EQ(settings.c_iflag & (IXON | IXOFF), 0u);
  EXPECT_EQ(description.rfind("describe " + std::to_string(c.baud_then) + " baud, cs8 -parenb", 0),
            0u)
      << description;
  EXPECT_NE(description.find(" -ixon -ixoff"), std::string::npos) << description;

  EXPECT_EQ(wine.windows.ask("restore 1000"), "restore 1");
  // The DCB's own fields: a round trip under Wine changes other flags of the pty's termios.
  EXPECT_EQ(wine.windows.ask("dcb"), found);
}

INSTANTIATE_TEST_SUITE_P(
    Wine, SerialPortSetUp,
    ::testing::ValuesIn(std::vector<setup_case>{
        {"DefaultLineAt9600", {}, "9600", 9600, B9600, "0", "0"},
        {"DefaultLineAt115200", {}, "115200", 115200, B115200, "0", "0"},
        {"TwoStopBitsAndRtsCtsKept", {B19200, true, true}, "9600", 9600, B9600, "2", "1"},
        {"SpeedAsFoundWhenNoneGiven", {B19200, true, false}, "-", 19200, B19200, "2", "0"},
    }),
    case_name());

TEST(SerialPortSetUpFailure, RefusesASpeedThePortDidNotTakeAndStillPutsTheDcbBackAsFound) {
  line_under_wine wine;
  ASSERT_EQ(wine.windows.ask("open " + wine.port.name()), "ok");
  const std::string found = wine.windows.ask("dcb");
  // Wine accepts the DCB and leaves the pseudo-terminal's speed as it was.
  EXPECT_EQ(word(wine.windows.ask("setup 12345"), 1), "87");  // ERROR_INVALID_PARAMETER
  // What it had changed meanwhile is not taken for what was found.
  EXPECT_EQ(wine.windows.ask("setup 9600"), "ok");
  EXPECT_EQ(wine.windows.ask("restore 1000"), "restore 1");
  EXPECT_EQ(wine.windows.ask("dcb"), found);
}

// --- Reads and writes with a deadline ---

struct read_case {
  std::string name;
  std::string bytes;     // what the other end sends; none: nothing
  bool before_the_read;  // already waiting when the read starts, or coming during it
  long long deadline_ms;
};

void PrintTo(const read_case& c, std::ostream* out) { *out << c.name; }

class SerialPortRead : public ::testing::TestWithParam<read_case> {};

TEST_P(SerialPortRead, WaitsUntilTheDeadlineForBytesAndNoLongerOnceTheyCame) {
  const read_case& c = GetParam();
  line_under_wine wine(true);
  wine.open_and_set_up("115200");
  if (c.before_the_read) {
    write_bytes(wine.line.master(), c.bytes);
    // Observed, not waited for: the port counts them once they are there.
    const auto give_up = clock_type::now() + seconds(30);
    std::string waiting;
    do {
      waiting = wine.windows.ask("waiting");
    } while (waiting != "waiting " + std::to_string(c.bytes.size()) && clock_type::now() < give_up);
    ASSERT_EQ(waiting, "waiting " + std::to_string(c.bytes.size()));
  }
  wine.windows.send("read 64 " + std::to_string(c.deadline_ms));
  if (!c.before_the_read && !c.bytes.empty()) {
    // The bytes come late, while the read waits.
    std::this_thread::sleep_for(milliseconds(300));
    write_bytes(wine.line.master(), c.bytes);
  }
  const std::string got = wine.windows.reply();

  if (c.bytes.empty()) {
    EXPECT_EQ(word(got, 1), "timed_out") << got;
    EXPECT_EQ(words(got).size(), 3u) << got;  // no bytes
    EXPECT_GE(reply_ms(got), c.deadline_ms) << got;
  } else {
    EXPECT_EQ(word(got, 1), "done") << got;
    EXPECT_EQ(word(got, 2), hex(c.bytes)) << got;
    // Far from the deadline: the read did not wait for it.
    EXPECT_LT(reply_ms(got), c.deadline_ms / 2) << got;
  }
  RecordProperty("read_ms", std::to_string(reply_ms(got)));
}

INSTANTIATE_TEST_SUITE_P(Wine, SerialPortRead,
                         ::testing::ValuesIn(std::vector<read_case>{
                             {"NothingComesTimesOutAfterTheDeadline", "", false, 500},
                             {"BytesWaitingComeAtOnce", std::string("hello\0\xff", 7), true, 20000},
                             {"BytesComingDuringTheWaitComeAtOnce", "late\r\n", false, 20000},
                         }),
                         case_name());

TEST(SerialPortReadFailure, FailsOnceTheOtherEndHangsUpDuringTheWait) {
  line_under_wine wine(true);
  wine.open_and_set_up("9600");
  wine.windows.send("read 64 20000");
  // The hang-up comes late, while the read waits.
  std::this_thread::sleep_for(milliseconds(300));
  wine.line.close_master();
  const std::string got = wine.windows.reply();
  // Wine: the port's status fails with ERROR_NOT_READY once the pty is hung up.
  EXPECT_EQ(word(got, 1).rfind("failed:", 0), 0u) << got;
  EXPECT_LT(reply_ms(got), 10000) << got;
}

// A wait that calls a tick: the tick cuts it into slices, and only the deadline ends it.
struct tick_case {
  std::string name;
  std::string command;  // its deadline: 1000 ms
  std::string status;
};

void PrintTo(const tick_case& c, std::ostream* out) { *out << c.name; }

class SerialPortTick : public ::testing::TestWithParam<tick_case> {};

TEST_P(SerialPortTick, IsCalledMeanwhileUntilTheDeadline) {
  line_under_wine wine(true);
  wine.open_and_set_up("9600");
  ASSERT_EQ(wine.windows.ask("tick 100"), "ok");
  const std::string got = wine.windows.ask(GetParam().command);
  EXPECT_EQ(word(got, 1), GetParam().status) << got;
  EXPECT_GE(reply_ms(got), 1000) << got;
  // Ten are due; a busy machine may delay some, never add any.
  const long long ticks = std::stoll(word(wine.windows.ask("ticks"), 1));
  EXPECT_GE(ticks, 3);
  EXPECT_LE(ticks, 10);
}

INSTANTIATE_TEST_SUITE_P(Wine, SerialPortTick,
                         ::testing::ValuesIn(std::vector<tick_case>{
                             {"ReadWithNothingComing", "read 64 1000", "timed_out"},
                             {"WriteToALineThatTakesNothing", "write 1048576 00 1000", "timed_out"},
                         }),
                         case_name());

TEST(SerialPortPurge, DropsWhatWasReceivedAndNotRead) {
  line_under_wine wine(true);
  wine.open_and_set_up("9600");
  write_bytes(wine.line.master(), "abc");
  const auto give_up = clock_type::now() + seconds(30);
  while (wine.windows.ask("waiting") != "waiting 3" && clock_type::now() < give_up) {
  }
  ASSERT_EQ(wine.windows.ask("waiting"), "waiting 3");
  EXPECT_EQ(wine.windows.ask("purge"), "ok");
  EXPECT_EQ(wine.windows.ask("waiting"), "waiting 0");
  EXPECT_EQ(word(wine.windows.ask("read 64 300"), 1), "timed_out");
}

TEST(SerialPortWrite, ToALineThatTakesNothingTimesOutAfterTheDeadline) {
  line_under_wine wine(true);
  wine.open_and_set_up("9600");
  // The master side reads nothing: the pty's buffers fill and the rest waits.
  const std::string got = wine.windows.ask("write 1048576 00 500");
  EXPECT_EQ(word(got, 1), "timed_out") << got;
  EXPECT_LT(std::stoul(word(got, 2)), 1048576u) << got;
  EXPECT_GE(reply_ms(got), 500) << got;
  EXPECT_EQ(wine.windows.ask("purge"), "ok");
}

struct speed_case {
  std::string name;
  std::string baud;
};

void PrintTo(const speed_case& c, std::ostream* out) { *out << c.name; }

class SerialPortTransfer : public ::testing::TestWithParam<speed_case> {};

TEST_P(SerialPortTransfer, CarriesSixtyFourKiBByteExactBothWays) {
  line_under_wine wine(true);
  wine.open_and_set_up(GetParam().baud);
  const std::string to_host = every_byte_value(65536, 3);
  const std::string to_windows = every_byte_value(65536, 4);

  std::string got;
  std::thread reader([&] {
    got = read_bytes(wine.line.master(), to_host.size(), clock_type::now() + seconds(60));
  });
  const std::string written =
      wine.windows.ask("write " + std::to_string(to_host.size()) + " " + hex(to_host) + " 30000");
  reader.join();
  EXPECT_EQ(word(written, 1), "done") << written;
  EXPECT_EQ(word(written, 2), std::to_string(to_host.size()));
  EXPECT_TRUE(got == to_host) << got.size() << " bytes came";

  std::thread writer([&] { write_bytes(wine.line.master(), to_windows); });
  const std::string received =
      wine.windows.ask("receive " + std::to_string(to_windows.size()) + " 30000");
  writer.join();
  EXPECT_EQ(word(received, 1), "done") << word(received, 1);
  EXPECT_TRUE(word(received, 2) == hex(to_windows))
      << word(received, 2).size() / 2 << " bytes came";
  RecordProperty("write_ms", std::to_string(reply_ms(written)));
  RecordProperty("receive_ms", std::to_string(reply_ms(received)));
  std::cout << "64 KiB at " << GetParam().baud << ": written in " << reply_ms(written)
            << " ms, received in " << reply_ms(received) << " ms\n";
}

INSTANTIATE_TEST_SUITE_P(Wine, SerialPortTransfer,
                         ::testing::ValuesIn(std::vector<speed_case>{
                             {"At9600", "9600"},
                             {"At115200", "115200"},
                         }),
                         case_name());

// --- What a pseudo-terminal under Wine cannot show ---

TEST(SerialPortUnderWine, DrainWaitsForTheOutputToLeave) {
  GTEST_SKIP() << "a pseudo-terminal under Wine shows no output queue (ClearCommError's "
                  "cbOutQue stays 0) and FlushFileBuffers returns at once with bytes unread";
}

TEST(SerialPortUnderWine, ModemLinesFollowTheDcb) {
  GTEST_SKIP() << "a pseudo-terminal has no modem lines: EscapeCommFunction fails with "
                  "error 50 under Wine";
}

TEST(SerialPortUnderWine, ParityIsTurnedOff) {
  GTEST_SKIP() << "a pseudo-terminal takes no parity: Linux clears PARENB on it, and Wine "
                  "reports even parity as none";
}

TEST(SerialPortUnderWine, ASecondOpenIsRefused) {
  GTEST_SKIP() << "Wine lets a second CreateFileW with share mode 0 through; Windows refuses it";
}

}  // namespace
}  // namespace vantrel::test
