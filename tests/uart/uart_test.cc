// vantrel on a real serial driver: the 8250 UART of an emulated machine, whose second port is
// wired to a pseudo-terminal here, where the test plays the Portfolio; and the driver of the
// adapter most users have, ftdi_sio, on QEMU's emulated FTDI chip, wired the same way. Unlike
// a pseudo-terminal, such a port has real framing and modem lines, can hold output, and never
// reads as the end of input. The machine reports what the port went through, and QEMU what
// the FTDI chip was told; the test judges it. The cases of the suites "Uart" run on the 8250
// UART, those of "Ftdi" on the FTDI chip.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "rig.h"
#include "sim/endpoint.h"
#include "sim/portfolio.h"
#include "sim/pseudo_terminal.h"
#include "uart/checksum.h"
#include "uart/initramfs.h"
#include "uart/machine.h"

namespace vantrel::uart {
namespace {

using namespace std::chrono_literals;
using test::case_name;
using test::every_byte_value;

const std::string fetched = "/fetched.bin";
const std::string to_send = "/to-send.bin";

// Settings as the probe reports them, in the form of "stty -g".
std::optional<termios> parse_settings(const std::string& text) {
  if (text == "none") return std::nullopt;
  termios t{};
  std::istringstream in(text);
  std::vector<unsigned long> words;
  std::string word;
  while (std::getline(in, word, ':')) words.push_back(std::stoul(word, nullptr, 16));
  if (words.size() != 4 + NCCS) return std::nullopt;
  t.c_iflag = static_cast<tcflag_t>(words[0]);
  t.c_oflag = static_cast<tcflag_t>(words[1]);
  t.c_cflag = static_cast<tcflag_t>(words[2]);
  t.c_lflag = static_cast<tcflag_t>(words[3]);
  for (int i = 0; i < NCCS; ++i) t.c_cc[i] = static_cast<cc_t>(words[4 + i]);
  return t;
}

// A machine's whole report on one run, with the console kept for failure messages.
struct run_report {
  std::optional<std::string> before, during, after;
  std::optional<std::string> open_before, open_during, open_after;
  // The driver's low_latency flag: "on", "off", or "unsupported"; with --mid-transfer, once
  // more when the first block is on its way.
  std::optional<std::string> low_latency_before, low_latency_during, low_latency_after;
  std::optional<std::string> low_latency_mid;
  // The driver's latency timer in ms, with --latency-timer.
  std::optional<std::string> latency_timer_before, latency_timer_during, latency_timer_mid,
      latency_timer_after;
  // The port's UUCP lock file ("none", "run": the run's own) and its device's flock ("free",
  // "held").
  std::optional<std::string> lock_before, lock_during, lock_after;
  std::optional<std::string> flock_before, flock_during, flock_after;
  std::optional<std::string> status, elapsed_ms, out, err, file, killed;
  std::string console;
  std::vector<std::string> lines;  // the console's, QEMU's trace lines among them

  std::chrono::milliseconds elapsed() const {
    return std::chrono::milliseconds(elapsed_ms ? std::stol(*elapsed_ms) : -1);
  }
};

// A report's value, printable when it is missing.
std::string got(const std::optional<std::string>& value) { return value.value_or("(no report)"); }

// The host's end of the port: what the emulator sets on its side follows the UART's speed
// and stop bits (a pseudo-terminal keeps no character size or parity).
struct host_line {
  sim::pseudo_terminal& pty;
  sim::endpoint& line;
  machine& guest;

  termios settings() const {
    termios t{};
    tcgetattr(pty.holder(), &t);
    return t;
  }
  speed_t speed() const {
    termios t = settings();
    return cfgetospeed(&t);
  }
};

using peer_fn = std::function<void(host_line&)>;

// How long the probe lets a run go on before it kills it.
constexpr int run_limit_seconds = 40;

// The time-out of the runs that must end by it. A run ends by itself between it and twice it:
// a restore that waited for held output a second time would take at least twice as long, and
// the margin up to that holds on a machine busy with other work.
constexpr int ended_by_time_out = 6;
const std::string time_out_option = "-t " + std::to_string(ended_by_time_out) + " ";
const std::string time_out_text = "for " + std::to_string(ended_by_time_out) + " s";

void expect_ended_by_the_time_out(const run_report& report) {
  EXPECT_GE(report.elapsed(), std::chrono::seconds(ended_by_time_out));
  EXPECT_LT(report.elapsed(), std::chrono::seconds(2 * ended_by_time_out) - 500ms);
}

// The machine with its line on the 8250 UART; the tables' fixtures below choose the line.
class Uart : public ::testing::Test {
 protected:
  void SetUp() override { find_parts(line_kind::uart_8250); }

  // The parts of a machine with LINE, or a skip of the test with the reason.
  void find_parts(line_kind line) {
    line_ = line;
    port_ = port_of(line);
    auto search = find_machine_parts(line);
    if (!search.parts) GTEST_SKIP() << "the test machine cannot run here: " << search.missing;
    parts_ = *search.parts;
  }

  // The script of one run on the port set with STTY. SHELL: commands that the run's shell
  // makes before it becomes the probe (limits, say); PROBE: the probe's own options.
  std::string script_for(const std::string& stty, const std::string& check,
                         const std::string& vantrel_args, const std::string& shell = "",
                         const std::string& probe = "") const {
    return "stty -F " + port_ + " " + stty + "\n" + shell + "exec vantrel-uart-probe " + probe +
           (probe.empty() ? "" : " ") + "--device " + port_ +
           (check.empty() ? "" : " --check " + check) + " --limit " +
           std::to_string(run_limit_seconds) + " -- /bin/vantrel " + vantrel_args + "\n";
  }

  // The machine's part in moving CONTENT: a fetch of the Portfolio's DATA.BIN, from DRIVE,
  // into the machine's file, or a send of the machine's file to it, from a port set with
  // STTY, with vantrel's OPTIONS (each followed by a space) and the probe's PROBE options.
  struct transfer_run {
    std::vector<guest_file> files;
    std::string script;
  };
  transfer_run transfer_of(bool fetch, const std::string& stty, const std::string& content,
                           const test::temp_dir& drive, const std::string& options,
                           const std::string& probe = "") const {
    if (fetch) {
      test::write_file(drive / "DATA.BIN", content);
      return {
          {},
          script_for(stty, fetched,
                     "-t 10 " + options + "-g 'C:\\DATA.BIN' " + fetched + " " + port_, "", probe)};
    }
    return {{{to_send, content, 0644}},
            script_for(stty, "", "-t 10 " + options + "-p " + to_send + " 'C:\\DATA.BIN' " + port_,
                       "", probe)};
  }

  // Boots the machine with SCRIPT while PEER plays the Portfolio, and collects its report.
  run_report run(const std::string& script, const std::vector<guest_file>& files,
                 const peer_fn& peer) {
    test::temp_dir folder;
    sim::pseudo_terminal pty;
    int stop[2];
    // Close-on-exec, or the emulator would hold the stop open.
    if (pipe2(stop, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    sim::endpoint line(pty, stop[0]);
    machine guest(parts_, folder.path(), pty.device(), script, files);
    host_line host{pty, line, guest};
    std::thread portfolio([&] {
      try {
        if (peer) peer(host);
      } catch (const sim::line_closed&) {
      } catch (const std::exception& e) {
        peer_error_ = e.what();
      }
    });

    auto deadline = clock_type::now() + 150s;
    run_report report;
    report.before = guest.wait_for("before", deadline);
    report.low_latency_before = guest.wait_for("low-latency-before", deadline);
    report.open_before = guest.wait_for("open-before", deadline);
    report.during = guest.wait_for("during", deadline);
    report.lock_before = guest.wait_for("lock-before", deadline);
    report.flock_before = guest.wait_for("flock-before", deadline);
    report.open_during = guest.wait_for("open-during", deadline);
    report.low_latency_during = guest.wait_for("low-latency-during", deadline);
    report.lock_during = guest.wait_for("lock-during", deadline);
    report.flock_during = guest.wait_for("flock-during", deadline);
    report.after = guest.wait_for("after", deadline);
    report.low_latency_after = guest.wait_for("low-latency-after", deadline);
    report.lock_after = guest.wait_for("lock-after", deadline);
    report.flock_after = guest.wait_for("flock-after", deadline);
    report.open_after = guest.wait_for("open-after", deadline);
    report.status = guest.wait_for("status", deadline);
    report.elapsed_ms = guest.wait_for("elapsed-ms", deadline);
    report.out = guest.wait_for("stdout", deadline);
    report.err = guest.wait_for("stderr", deadline);
    if (guest.wait_for("end", deadline)) {
      // What the probe reports only with some options.
      const auto now = clock_type::now();
      report.file = guest.wait_for("file", now);
      report.killed = guest.wait_for("killed", now);
      report.low_latency_mid = guest.wait_for("low-latency-mid", now);
      report.latency_timer_before = guest.wait_for("latency-timer-before", now);
      report.latency_timer_during = guest.wait_for("latency-timer-during", now);
      report.latency_timer_mid = guest.wait_for("latency-timer-mid", now);
      report.latency_timer_after = guest.wait_for("latency-timer-after", now);
    }
    report.console = guest.console();
    report.lines = guest.lines();
    ::close(stop[1]);  // the endpoint sees its stop descriptor readable
    portfolio.join();
    ::close(stop[0]);
    EXPECT_EQ(peer_error_, "");
    EXPECT_FALSE(report.killed) << "vantrel was still running after " << run_limit_seconds << " s";
    return report;
  }

  line_kind line_ = line_kind::uart_8250;
  std::string port_;
  machine_parts parts_;
  std::string peer_error_;
};

// A table's case on the machine with the tuple's line.
template <class Case>
class UartCase : public Uart, public ::testing::WithParamInterface<std::tuple<line_kind, Case>> {
 protected:
  void SetUp() override { find_parts(std::get<0>(this->GetParam())); }
  const Case& param() const { return std::get<1>(this->GetParam()); }
};

// A case's name, whatever its line: the suite's name tells that.
struct line_case_name {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<std::tuple<line_kind, Case>>& c) const {
    return std::get<1>(c.param).name;
  }
};

// The cases of table A, then those of B.
template <class Case>
std::vector<Case> joined(std::vector<Case> a, const std::vector<Case>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// CASES on the 8250 UART, as suite "Uart", and on the FTDI chip, as suite "Ftdi".
template <class Case>
auto on_8250(const std::vector<Case>& cases) {
  return ::testing::Combine(::testing::Values(line_kind::uart_8250), ::testing::ValuesIn(cases));
}
template <class Case>
auto on_ftdi(const std::vector<Case>& cases) {
  return ::testing::Combine(::testing::Values(line_kind::ftdi), ::testing::ValuesIn(cases));
}

// The console text a report holds, its escapes undone.
std::string unescaped(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
      out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Waits until the machine has seen the run claim the port. A Portfolio that answers only
// then keeps the run from ending before the claim is checked.
void await_claim(host_line& host) { host.guest.wait_for("open-during", clock_type::now() + 60s); }

// Serves one request with the simulated Portfolio's drive in FOLDER, noting in UART the
// speed and stop bits of the machine's UART (or FTDI chip) during the run, and in
// UART_AFTER once the run has ended. BAUD paces this end of the line both ways (0: not at
// all): the emulated UART itself moves bytes as fast as it is given them.
peer_fn portfolio_serving(const std::string& folder, std::optional<termios>* uart = nullptr,
                          std::size_t baud = 0, std::optional<termios>* uart_after = nullptr) {
  return [folder, uart, baud, uart_after](host_line& host) {
    std::uint8_t command = host.line.get();
    await_claim(host);
    if (uart) *uart = host.settings();
    std::ostringstream log;
    sim::portfolio drive({.folder = folder, .cut = {4096}, .baud = baud}, log);
    drive.serve(host.line, command);
    if (uart_after && host.guest.wait_for("after", clock_type::now() + 60s)) {
      *uart_after = host.settings();
    }
  };
}

// The port during a run: a transparent 8-bit line, no parity, modem lines ignored, the
// user's speed and stop bits kept.
void expect_transparent(const termios& during, const termios& before) {
  EXPECT_EQ(during.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXON | IXOFF | INPCK | PARMRK), 0U);
  EXPECT_EQ(during.c_oflag & OPOST, 0U);
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0U);
  EXPECT_EQ(during.c_cflag & (CSIZE | PARENB | CLOCAL | CREAD), CS8 | CLOCAL | CREAD);
  EXPECT_EQ(during.c_cflag & (CBAUD | CSTOPB | CRTSCTS),
            before.c_cflag & (CBAUD | CSTOPB | CRTSCTS));
  EXPECT_EQ(during.c_cc[VMIN], 1);
  EXPECT_EQ(during.c_cc[VTIME], 0);
}

// Every setting back as it was, and no other user kept out but while the run held the port,
// its UUCP lock file and the flock of its device the run's then only. The driver's
// low_latency flag, LOW_LATENCY_BEFORE the run, is on while the run holds the port, and back
// as it was after it.
void expect_port_given_back(const run_report& report,
                            const std::string& low_latency_before = "off") {
  ASSERT_TRUE(report.before && report.after) << report.console;
  EXPECT_EQ(*report.after, *report.before) << report.console;
  EXPECT_EQ(got(report.open_before), "ok");
  EXPECT_EQ(got(report.open_during), "EBUSY") << report.console;
  EXPECT_EQ(got(report.open_after), "ok");
  EXPECT_EQ(got(report.lock_before), "none");
  EXPECT_EQ(got(report.lock_during), "run") << report.console;
  EXPECT_EQ(got(report.lock_after), "none");
  EXPECT_EQ(got(report.flock_before), "free");
  EXPECT_EQ(got(report.flock_during), "held") << report.console;
  EXPECT_EQ(got(report.flock_after), "free");
  EXPECT_EQ(got(report.low_latency_before), low_latency_before) << report.console;
  EXPECT_EQ(got(report.low_latency_during), "on") << report.console;
  EXPECT_EQ(got(report.low_latency_after), low_latency_before) << report.console;
}

// CONTENT arrived whole: in the machine's file for a fetch, in DRIVE for a send.
void expect_moved(const run_report& report, bool fetch, const std::string& content,
                  const test::temp_dir& drive) {
  if (fetch) {
    EXPECT_EQ(got(report.file), std::to_string(content.size()) + " " + checksum_text(content));
  } else {
    EXPECT_EQ(test::read_file(drive / "DATA.BIN"), content);
  }
}

struct transfer_case {
  std::string name;
  bool fetch;
  std::string stty;  // the port's settings before the run
  speed_t speed;
  tcflag_t framing;  // the character size, parity and stop bits that stty set
  std::size_t size;

  friend void PrintTo(const transfer_case& c, std::ostream* out) { *out << c.name; }
};

class UartTransfer : public UartCase<transfer_case> {};

// Byte for byte through the real driver, both ways, at the Portfolio's speeds and at the
// fastest, from a line that the user left cooked.
TEST_P(UartTransfer, MovesEveryByteAndGivesThePortBack) {
  const transfer_case& c = param();
  test::temp_dir drive;
  std::string content = every_byte_value(c.size, static_cast<unsigned>(c.size));
  const transfer_run transfer = transfer_of(c.fetch, c.stty, content, drive, "");
  std::optional<termios> uart;
  run_report report =
      run(transfer.script, transfer.files, portfolio_serving(drive.path().string(), &uart));

  ASSERT_EQ(got(report.status), "0") << report.console;
  expect_moved(report, c.fetch, content, drive);
  // A mark per block; a fetch's end block has one too.
  std::size_t marks = c.fetch ? (c.size + 4095) / 4096 + 1 : (c.size + 255) / 256;
  EXPECT_EQ(unescaped(got(report.err)), test::marks(marks));
  expect_port_given_back(report);
  auto before = parse_settings(report.before.value_or("none"));
  auto during = parse_settings(report.during.value_or("none"));
  ASSERT_TRUE(before && during) << report.console;
  EXPECT_EQ(cfgetospeed(&*before), c.speed);
  EXPECT_EQ(before->c_cflag & (CSIZE | PARENB | PARODD | CSTOPB), c.framing);
  EXPECT_EQ(before->c_lflag & (ICANON | ECHO), ICANON | ECHO);
  expect_transparent(*during, *before);
  // The UART itself ran at the user's speed, with the user's stop bits.
  ASSERT_TRUE(uart);
  EXPECT_EQ(cfgetospeed(&*uart), c.speed);
  EXPECT_EQ(uart->c_cflag & CSTOPB, c.framing & CSTOPB);
}

const std::vector<transfer_case> transfer_cases = {
    {"Fetch9600", true, "9600 -crtscts", B9600, CS8, 70000},
    {"Fetch115200", true, "115200 -crtscts", B115200, CS8, 70000},
    {"LargestSend9600", false, "9600 -crtscts", B9600, CS8, 65535},
    {"LargestSend115200", false, "115200 -crtscts", B115200, CS8, 65535},
    {"Fetch19200SevenEvenTwoStop", true, "19200 cs7 parenb -parodd cstopb -crtscts icanon echo",
     B19200, CS7 | PARENB | CSTOPB, 5000},
};

INSTANTIATE_TEST_SUITE_P(Uart, UartTransfer, on_8250(transfer_cases), line_case_name());
INSTANTIATE_TEST_SUITE_P(Ftdi, UartTransfer, on_ftdi(transfer_cases), line_case_name());

struct speed_case {
  std::string name;
  std::string stty;  // the port's settings before the run
  std::string option;
  speed_t during, after;

  friend void PrintTo(const speed_case& c, std::ostream* out) { *out << c.name; }
};

class UartSpeed : public UartCase<speed_case> {};

// The speed given with -b is the run's alone: the UART, or the chip, runs at it while the run
// holds the port, and at the user's again after it (the host's end shows what the emulator
// was told).
TEST_P(UartSpeed, IsTheRunsOnly) {
  const speed_case& c = param();
  test::temp_dir drive;
  std::string content = every_byte_value(3000);
  const transfer_run transfer = transfer_of(false, c.stty, content, drive, c.option + " ");
  std::optional<termios> during, after;
  run_report report = run(transfer.script, transfer.files,
                          portfolio_serving(drive.path().string(), &during, 0, &after));
  ASSERT_EQ(got(report.status), "0") << report.console;
  expect_moved(report, false, content, drive);
  expect_port_given_back(report);
  ASSERT_TRUE(during && after) << report.console;
  EXPECT_EQ(cfgetospeed(&*during), c.during);
  EXPECT_EQ(cfgetospeed(&*after), c.after);
}

const std::vector<speed_case> speed_cases = {
    {"Baud115200OnALineAt9600", "9600 -crtscts", "-b 115200", B115200, B9600},
    {"Baud9600OnALineAt115200", "115200 -crtscts", "-b 9600", B9600, B115200},
};

INSTANTIATE_TEST_SUITE_P(Uart, UartSpeed, on_8250(speed_cases), line_case_name());
INSTANTIATE_TEST_SUITE_P(Ftdi, UartSpeed, on_ftdi(speed_cases), line_case_name());

// Hardware flow control with CTS low (the emulator gives this port no modem lines): the
// request never leaves, the time-out ends the run, and the port comes back at once.
TEST_F(Uart, HeldByFlowControlEndsAtTheTimeOut) {
  std::atomic<bool> got_anything = false;
  run_report report =
      run(script_for("9600 crtscts", fetched, time_out_option + "-g NAME " + fetched + " " + port_),
          {}, [&](host_line& host) {
            host.line.get();
            got_anything = true;
          });
  EXPECT_EQ(got(report.status), "3") << report.console;
  EXPECT_FALSE(got_anything);
  EXPECT_EQ(unescaped(got(report.err)),
            "vantrel: /dev/ttyS1: the line held its output " + time_out_text +
                " after 0 bytes of the file; is "
                "hardware flow control on without CTS from the cable?\n");
  // The held request is dropped, not waited for.
  expect_ended_by_the_time_out(report);
  EXPECT_EQ(got(report.file), "missing");
  expect_port_given_back(report);
}

// Without CLOCAL and with no carrier, a blocking open would wait for ever.
TEST_F(Uart, OpensWithoutCarrier) {
  test::temp_dir drive;
  std::string content = every_byte_value(3000);
  test::write_file(drive / "DATA.BIN", content);
  run_report report = run(
      script_for("9600 -clocal -crtscts", fetched, "-t 10 -g DATA.BIN " + fetched + " " + port_),
      {}, portfolio_serving(drive.path().string()));
  ASSERT_EQ(got(report.status), "0") << report.console;
  expect_moved(report, true, content, drive);
  expect_port_given_back(report);
  auto before = parse_settings(report.before.value_or("none"));
  ASSERT_TRUE(before);
  EXPECT_EQ(before->c_cflag & CLOCAL, 0U);
}

struct silence_case {
  std::string name;
  bool fetch;
  std::string message;

  friend void PrintTo(const silence_case& c, std::ostream* out) { *out << c.name; }
};

class UartSilence : public Uart, public ::testing::WithParamInterface<silence_case> {};

// A real line never reads as the end of input: only the time-out ends a silent Portfolio.
TEST_P(UartSilence, TimesOut) {
  const silence_case& c = GetParam();
  std::vector<guest_file> files{{to_send, every_byte_value(600), 0644}};
  std::string args = time_out_option + (c.fetch ? "-g NAME " + fetched + " " + port_
                                                : "-p " + to_send + " NAME " + port_);
  run_report report =
      run(script_for("115200 -crtscts", fetched, args), files, [&](host_line& host) {
        host.line.get();
        await_claim(host);
        if (c.fetch) return;
        // Takes the first block, then falls silent.
        host.line.read(1 + 4 + 2);
        host.line.write(" ");
        host.line.read(1 + 256);
      });
  EXPECT_EQ(got(report.status), "3") << report.console;
  EXPECT_EQ(unescaped(got(report.err)), c.message);
  expect_ended_by_the_time_out(report);
  EXPECT_EQ(got(report.file), "missing");
  expect_port_given_back(report);
}

INSTANTIATE_TEST_SUITE_P(
    Uart, UartSilence,
    ::testing::ValuesIn(std::vector<silence_case>{
        {"BeforeTheAnswer", true,
         "vantrel: /dev/ttyS1: no answer from the Portfolio for 6 s after 0 bytes of the file; "
         "is the transfer program running and waiting on the Portfolio, at the port's speed, "
         "with the cable in?\n"},
        {"AfterTheFirstBlock", false,
         "+\nvantrel: /dev/ttyS1: no answer from the Portfolio for 6 s after 256 of 600 bytes "
         "sent" +
             test::restart_hint + "\n"},
    }),
    case_name());

// How a run ends that the Portfolio holds after the first block of a send, with the driver's
// low_latency flag set before it or not, run by root or by another user who may open the
// port. On the FTDI chip, the flag makes the driver's latency timer 1 ms, and the timer that
// the user set must come back.
struct low_latency_case {
  std::string name;
  bool set_before;
  int signal;   // sent once the first block is on its way; 0: none
  bool silent;  // the Portfolio falls silent there: the time-out ends the run
  uid_t user;   // the run's; 0: root
  int timer;    // the FTDI driver's latency timer before the run: 16 is the chip's own
  std::string status;

  friend void PrintTo(const low_latency_case& c, std::ostream* out) { *out << c.name; }
};

class UartLowLatency : public UartCase<low_latency_case> {};

// The user that a run as another user is made by: not the one the probe opens the port as.
constexpr uid_t run_user = 1000;

const std::string latency_timer_file = "/sys/bus/usb-serial/devices/ttyUSB0/latency_timer";

// Takes a send of CONTENT into RECEIVED, pausing after the first block until the machine has
// looked at the port mid-transfer; then takes the rest, or, without GO_ON, nothing more.
peer_fn pausing_after_the_first_block(const std::string& content, std::string& received,
                                      bool go_on) {
  return [&content, &received, go_on](host_line& host) {
    host.line.get();
    await_claim(host);
    host.line.read(1 + 4 + 2);
    for (std::size_t sent = 0; sent < content.size(); sent += 256) {
      host.line.write(" ");
      host.line.get();
      received += host.line.read(std::min<std::size_t>(256, content.size() - sent));
      if (sent == 0) {
        host.guest.wait_for("low-latency-mid", clock_type::now() + 60s);
        if (!go_on) return;
      }
    }
  };
}

// The latency timers that the FTDI chip was told to take, in ms, in order, between the
// machine's reports FROM and TO; nullopt when either is missing.
std::optional<std::vector<int>> chip_latencies(const run_report& report, const std::string& from,
                                               const std::string& to) {
  // The driver's vendor request 9 to the chip sets its latency timer; the value is its ms.
  const std::regex latency(
      R"(usb_serial_handle_control .* got control 0x4009, value 0x([0-9a-f]+))");
  auto is_report = [](const std::string& line, const std::string& key) {
    return line.find("vantrel-uart: " + key + " ") != std::string::npos ||
           line.ends_with("vantrel-uart: " + key);
  };
  auto begin = std::find_if(report.lines.begin(), report.lines.end(),
                            [&](const std::string& line) { return is_report(line, from); });
  auto end = std::find_if(begin, report.lines.end(),
                          [&](const std::string& line) { return is_report(line, to); });
  if (begin == report.lines.end() || end == report.lines.end()) return std::nullopt;
  std::vector<int> values;
  for (auto line = begin; line != end; ++line) {
    std::smatch match;
    if (std::regex_match(*line, match, latency)) values.push_back(std::stoi(match[1], nullptr, 16));
  }
  return values;
}

// The flag is the run's only while the run sets it: one already set stays set, and one the
// run set is cleared again, after a signal and a time-out too, whoever runs it. On the FTDI
// chip the driver shows a latency timer of 1 ms meanwhile, and the chip is told 1 ms at the
// set-up and the user's timer again at the end, and nothing where the flag was set already.
TEST_P(UartLowLatency, IsBackAsItWasAtTheEnd) {
  const low_latency_case& c = param();
  const bool ftdi = line_ == line_kind::ftdi;
  const std::string content = every_byte_value(600);
  std::string probe = "--mid-transfer";
  if (c.set_before) probe += " --low-latency";
  if (c.signal != 0) probe += " --signal " + std::to_string(c.signal);
  if (c.user != 0) probe += " --user " + std::to_string(c.user);
  if (ftdi) probe += " --latency-timer " + latency_timer_file;
  const std::string shell =
      ftdi && c.timer != 16 ? "echo " + std::to_string(c.timer) + " >" + latency_timer_file + "\n"
                            : "";
  const bool ends_well = c.signal == 0 && !c.silent;
  std::string received;
  run_report report =
      run(script_for("9600 -crtscts", "",
                     std::string(c.silent ? "-t 2" : "-t 10") + " -p " + to_send + " NAME " + port_,
                     shell, probe),
          {{to_send, content, 0644}}, pausing_after_the_first_block(content, received, ends_well));
  EXPECT_EQ(got(report.status), c.status) << report.console;
  const std::string err = unescaped(got(report.err));
  if (ends_well) {
    EXPECT_EQ(received, content);
    EXPECT_EQ(err, test::marks(3));
  } else if (c.silent) {
    EXPECT_EQ(err, "+\nvantrel: " + port_ +
                       ": no answer from the Portfolio for 2 s after 256 of 600 bytes sent" +
                       test::restart_hint + "\n");
  } else {
    EXPECT_NE(err.find("vantrel: " + port_ + ": interrupted"), std::string::npos) << err;
  }
  expect_port_given_back(report, c.set_before ? "on" : "off");
  EXPECT_EQ(got(report.low_latency_mid), "on") << report.console;
  if (!ftdi) return;

  // The driver shows 1 ms while the flag is set.
  const std::string users = c.set_before ? "1" : std::to_string(c.timer);
  EXPECT_EQ(got(report.latency_timer_before), users) << report.console;
  EXPECT_EQ(got(report.latency_timer_during), "1") << report.console;
  EXPECT_EQ(got(report.latency_timer_mid), "1") << report.console;
  EXPECT_EQ(got(report.latency_timer_after), users) << report.console;
  // The chip was told.
  using values = std::vector<int>;
  EXPECT_EQ(chip_latencies(report, "before", "low-latency-mid"),
            c.set_before ? values{} : values{1})
      << report.console;
  EXPECT_EQ(chip_latencies(report, "low-latency-mid", "after"),
            c.set_before ? values{} : values{c.timer})
      << report.console;
}

// On both lines.
const std::vector<low_latency_case> low_latency_cases = {
    {"SetForTheRunOnly", false, 0, false, 0, 16, "0"},
    {"SetBeforeStaysSet", true, 0, false, 0, 16, "0"},
    {"ClearedAfterSIGTERM", false, SIGTERM, false, 0, 16, "signal-15"},
    {"ClearedAfterSIGINT", false, SIGINT, false, 0, 16, "signal-2"},
    {"ClearedAfterSIGHUP", false, SIGHUP, false, 0, 16, "signal-1"},
    {"ClearedAfterTheTimeOut", false, 0, true, 0, 16, "3"},
    {"SetBeforeStaysSetAfterSIGTERM", true, SIGTERM, false, 0, 16, "signal-15"},
    {"SetForTheRunOnlyAsAnotherUser", false, 0, false, run_user, 16, "0"},
    {"SetBeforeStaysSetAsAnotherUser", true, 0, false, run_user, 16, "0"},
    {"ClearedAfterSIGTERMAsAnotherUser", false, SIGTERM, false, run_user, 16, "signal-15"},
};

// On the FTDI chip: a timer other than the chip's own.
const std::vector<low_latency_case> latency_timer_cases = {
    {"TimerOfFiveComesBack", false, 0, false, 0, 5, "0"},
    {"TimerOfFiveComesBackAfterSIGINT", false, SIGINT, false, 0, 5, "signal-2"},
    {"TimerOfFiveComesBackAfterTheTimeOut", false, 0, true, 0, 5, "3"},
};

INSTANTIATE_TEST_SUITE_P(Uart, UartLowLatency, on_8250(low_latency_cases), line_case_name());
INSTANTIATE_TEST_SUITE_P(Ftdi, UartLowLatency,
                         on_ftdi(joined(low_latency_cases, latency_timer_cases)), line_case_name());

// How the host lets the run wait for its last block: as usual, with no timer to be made (no
// pending signal allowed), or with the timer's signal blocked from the start.
struct host_case {
  std::string name;
  std::string shell;  // before the probe
  std::string probe;  // the probe's options

  friend void PrintTo(const host_case& c, std::ostream* out) { *out << c.name; }
};

const std::vector<host_case> host_cases = {
    {"AsUsual", "", ""},
    {"NoTimerCanBeMade", "ulimit -i 0\n", ""},
    {"TimerSignalBlocked", "", "--block-timer-signal"},
};

class UartLastBlock : public Uart, public ::testing::WithParamInterface<host_case> {};

// Takes a send of CONTENT into RECEIVED, holding the last block on the line for HOLD once
// asked for it; WHILE_HELD runs at the hold's end, before the resume.
peer_fn holding_the_last_block(const std::string& content, std::chrono::milliseconds hold,
                               std::string& received,
                               const std::function<void(host_line&)>& while_held = {}) {
  return [&content, hold, &received, while_held](host_line& host) {
    host.line.get();
    await_claim(host);
    host.line.read(1 + 4 + 2);
    for (std::size_t sent = 0; sent < content.size(); sent += 256) {
      bool last = sent + 256 >= content.size();
      if (last) host.pty.hold_device_output();
      host.line.write(" ");
      if (last) {
        // The block waits in the machine's UART and driver.
        std::this_thread::sleep_for(hold);
        if (while_held) while_held(host);
        host.pty.resume_device_output();
      }
      host.line.get();
      received += host.line.read(std::min<std::size_t>(256, content.size() - sent));
    }
  };
}

// The last block of a send, held on the line, goes out whole and at the run's speed: the
// user's settings, another speed here, come back only once it has gone.
TEST_P(UartLastBlock, LeavesBeforeTheRestore) {
  const host_case& c = GetParam();
  std::string content = every_byte_value(600);
  std::optional<speed_t> speed_while_held;
  std::string received;
  run_report report =
      run(script_for("9600 -crtscts", "", "-t 10 -b 115200 -p " + to_send + " NAME " + port_,
                     c.shell, c.probe),
          {{to_send, content, 0644}},
          holding_the_last_block(content, 1s, received,
                                 [&](host_line& host) { speed_while_held = host.speed(); }));
  ASSERT_EQ(got(report.status), "0") << report.console;
  EXPECT_EQ(received, content);
  EXPECT_EQ(speed_while_held, B115200);
  // Not before the held block could have gone.
  EXPECT_GE(report.elapsed(), 1s);
  expect_port_given_back(report);
}

// With -P on a terminal, the status line is redrawn four times a second while the held last
// block waits to leave, and the summary ends it.
TEST_P(UartLastBlock, StatusLineLivesWhileItLeaves) {
  const host_case& c = GetParam();
  std::string content = every_byte_value(600);
  constexpr std::chrono::milliseconds held = 2s;
  std::string received;
  run_report report =
      run(script_for("115200 -crtscts", "", "-t 10 -P -p " + to_send + " NAME " + port_, c.shell,
                     c.probe + (c.probe.empty() ? "" : " ") + "--terminal"),
          {{to_send, content, 0644}}, holding_the_last_block(content, held, received));
  ASSERT_EQ(got(report.status), "0") << report.console;
  EXPECT_EQ(received, content);
  EXPECT_GE(report.elapsed(), held);

  const std::string err = unescaped(got(report.err));
  const std::vector<std::string> drawings = test::drawings_of(err);
  ASSERT_FALSE(drawings.empty()) << got(report.err);
  // Nothing but drawings, the last of them closed by a newline.
  std::string redrawn;
  for (const auto& drawing : drawings) redrawn += "\r" + drawing + "\x1b[K";
  EXPECT_EQ(err, redrawn + "\n");
  // The summary's time takes in the hold.
  using seconds = std::chrono::duration<double>;
  std::smatch summary;
  ASSERT_TRUE(std::regex_match(drawings.back(), summary,
                               std::regex(R"(600 bytes in ([0-9]+\.[0-9]) s \([0-9]+ B/s\))")))
      << drawings.back();
  EXPECT_GE(std::stod(summary[1]), seconds(held).count()) << drawings.back();
  // Once the last block is with the driver, the whole size shows until the summary: four
  // drawings a second over the hold, half a second for the block to reach the driver aside.
  std::size_t whole = 0;
  for (const auto& drawing : drawings) whole += drawing.starts_with("600 of 600 bytes (100%)");
  EXPECT_GE(static_cast<double>(whole), 4 * (seconds(held).count() - 0.5))
      << whole << " drawings of the whole size: " << got(report.err);
  expect_port_given_back(report);
}

// A last block that the line holds past the time-out never reached the Portfolio: the send
// fails, and says how much did arrive.
TEST_P(UartLastBlock, HeldPastTheTimeOutIsAFailure) {
  const host_case& c = GetParam();
  std::string content = every_byte_value(600);
  run_report report =
      run(script_for("115200 -crtscts", "", time_out_option + "-p " + to_send + " NAME " + port_,
                     c.shell, c.probe),
          {{to_send, content, 0644}}, [&](host_line& host) {
            host.line.get();
            await_claim(host);
            host.line.read(1 + 4 + 2);
            for (std::size_t sent = 0; sent < 512; sent += 256) {
              host.line.write(" ");
              host.line.read(1 + 256);
            }
            // Held for good: the run must end by itself.
            host.pty.hold_device_output();
            host.line.write(" ");
          });
  EXPECT_EQ(got(report.status), "3") << report.console;
  EXPECT_EQ(unescaped(got(report.err)), "+++\nvantrel: /dev/ttyS1: the line held its output " +
                                            time_out_text +
                                            " after 512 of 600 bytes "
                                            "sent" +
                                            test::restart_hint + "\n");
  expect_ended_by_the_time_out(report);
  expect_port_given_back(report);
}

INSTANTIATE_TEST_SUITE_P(Uart, UartLastBlock, ::testing::ValuesIn(host_cases), case_name());

// A run with -P whose standard error is a terminal, at a speed slow enough for the line's
// own timing to show in the status line. The emulated UART moves bytes as fast as it is given
// them, whatever its speed: the Portfolio here paces the line, as a real one's far end does.
struct status_line_case {
  std::string name;
  bool fetch;
  std::string stty;  // the port's settings before the run
  std::size_t baud;
  std::size_t size;
  // The band that every rate shown lies in, as parts of the line's own rate.
  double lowest, highest;

  friend void PrintTo(const status_line_case& c, std::ostream* out) { *out << c.name; }
};

class UartStatusLine : public Uart, public ::testing::WithParamInterface<status_line_case> {};

// The status line lives through a run at the line's pace: redrawn several times a
// second, its count rising as the bytes move, its rate that of the line, and the port given
// back at the end.
TEST_P(UartStatusLine, FollowsTheLine) {
  const status_line_case& c = GetParam();
  test::temp_dir drive;
  std::string content = every_byte_value(c.size, static_cast<unsigned>(c.size));
  const transfer_run transfer = transfer_of(c.fetch, c.stty, content, drive, "-P ", "--terminal");
  run_report report = run(transfer.script, transfer.files,
                          portfolio_serving(drive.path().string(), nullptr, c.baud));
  ASSERT_EQ(got(report.status), "0") << report.console;
  expect_moved(report, c.fetch, content, drive);
  expect_port_given_back(report);

  const std::string err = unescaped(got(report.err));
  const std::vector<std::string> drawings = test::drawings_of(err);
  ASSERT_FALSE(drawings.empty()) << got(report.err);
  // Nothing but drawings, the last of them the summary, closed by a newline.
  std::string redrawn;
  for (const auto& drawing : drawings) redrawn += "\r" + drawing + "\x1b[K";
  EXPECT_EQ(err, redrawn + "\n");
  const std::string size = std::to_string(c.size);
  EXPECT_TRUE(std::regex_match(drawings.back(),
                               std::regex(size + R"( bytes in [0-9]+\.[0-9] s \([0-9]+ B/s\))")))
      << drawings.back();

  // Drawn four times a second; an emulated machine on a host busy with other work may run the
  // program less often, so half that is asked for, a second for its start and end aside.
  using seconds = std::chrono::duration<double>;
  const double run_time = seconds(report.elapsed()).count();
  const double line_rate = static_cast<double>(c.baud) / 10;
  // Not less than the bytes' own time on the line: for a send, but the last block's, which
  // the emulated UART sends at once, however slow its speed.
  const std::size_t paced = c.fetch ? c.size : (c.size - 1) / 256 * 256;
  EXPECT_GE(run_time, static_cast<double>(paced) / line_rate) << got(report.err);
  EXPECT_GE(static_cast<double>(drawings.size()), 2 * (run_time - 1))
      << drawings.size() << " drawings in " << run_time << " s: " << got(report.err);

  // Every drawing but the summary tells the bytes so far, or the wait for the answer.
  const std::regex waiting("waiting for the Portfolio: [0-9]+ s of 10 s");
  const std::string clock = "[0-9]+:[0-5][0-9]";
  const std::regex fetching(R"(([0-9]+) bytes(, [0-9]+ B/s)?, )" + clock + " elapsed");
  const std::regex sending(R"(([0-9]+) of )" + size + R"( bytes \(([0-9]+)%\)(, [0-9]+ B/s)?, )" +
                           clock + " elapsed(, " + clock + " left)?");
  std::vector<std::size_t> counts;
  bool left = false;
  for (std::size_t i = 0; i + 1 < drawings.size(); ++i) {
    std::smatch match;
    if (std::regex_match(drawings[i], waiting)) {
      EXPECT_TRUE(counts.empty()) << "waiting after bytes moved: " << drawings[i];
      continue;
    }
    ASSERT_TRUE(std::regex_match(drawings[i], match, c.fetch ? fetching : sending)) << drawings[i];
    const std::size_t done = std::stoul(match[1]);
    if (!c.fetch) {
      EXPECT_EQ(std::stoul(match[2]), done * 100 / c.size) << drawings[i];
      left = left || match[4].matched;
    }
    EXPECT_LE(done, c.size) << drawings[i];
    // The count never goes back.
    if (!counts.empty()) {
      EXPECT_GE(done, counts.back()) << drawings[i];
    }
    counts.push_back(done);
  }
  std::set<std::size_t> distinct(counts.begin(), counts.end());
  if (c.fetch) {
    // The bytes show as they come, not a block at a time: twice a second of their line time
    // at least, far more than 256-byte steps could give.
    EXPECT_GE(static_cast<double>(distinct.size()), 2 * static_cast<double>(c.size) / line_rate)
        << got(report.err);
  } else {
    // Each block handed to the driver shows: every block takes over a second of line time.
    std::set<std::size_t> blocks;
    for (std::size_t sent = 256; sent < c.size; sent += 256) blocks.insert(sent);
    for (std::size_t block : blocks) {
      EXPECT_TRUE(distinct.count(block)) << block << " never shown: " << got(report.err);
    }
    for (std::size_t done : distinct) {
      EXPECT_TRUE(done == 0 || done == c.size || blocks.count(done)) << done;
    }
    // Time left is shown once the rate is steady.
    EXPECT_TRUE(left) << got(report.err);
  }

  // The rate, once shown, and the summary's, are the line's own within the case's band.
  const std::regex rate(R"((, |\()([0-9]+) B/s)");
  std::size_t rated = 0;
  for (const auto& drawing : drawings) {
    std::smatch match;
    if (!std::regex_search(drawing, match, rate)) continue;
    ++rated;
    const double shown = std::stod(match[2]);
    EXPECT_GE(shown, c.lowest * line_rate) << drawing;
    EXPECT_LE(shown, c.highest * line_rate) << drawing;
  }
  // The summary and more: the rate shows once the bytes have moved for 1.5 s.
  EXPECT_GE(rated, 2U) << got(report.err);
}

// A fetch counts bytes as they come off the line: over the 1.5 s at least that a rate is
// taken over, a UART FIFO's 16 bytes ahead or behind are under a tenth of it at 120 B/s.
// A send counts a 256-byte block whole once the driver has it, about a second ahead of the
// line at 240 B/s: over a span of 1.5 to 2.2 s, one such step in it shows half the line's
// rate, two show up to 512 / 1.5 s, 1.4 times it; longer spans stay within those. Its
// summary leaves out the last block's time on the line, since the emulated UART has sent it
// at once (1500 / 1280 of the line's rate).
INSTANTIATE_TEST_SUITE_P(Uart, UartStatusLine,
                         ::testing::ValuesIn(std::vector<status_line_case>{
                             {"Fetch1200", true, "1200 -crtscts", 1200, 600, 0.5, 1.2},
                             {"Send2400", false, "2400 -crtscts", 2400, 1500, 0.45, 1.6},
                         }),
                         case_name());

// Lines of TEXT as the guest script reports them: one line, each newline made '|'.
std::vector<std::string> reported_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line, '|');) lines.push_back(line);
  return lines;
}

// What the machine's sysfs shows of its serial ports, and what vantrel --list makes of it.
struct list_case {
  std::string name;
  std::string setup;  // what the machine's script does first
  // Per tty of class tty: its type (a UART's) and the driver bound to its device; and of
  // a USB serial port, the USB device's ids and its product's name.
  std::map<std::string, std::string> sysfs;
  std::vector<std::string> listed;

  friend void PrintTo(const list_case& c, std::ostream* out) { *out << c.name; }
};

class UartList : public UartCase<list_case> {};

// vantrel --list on the machine's own sysfs: the ports with the driver the kernel bound to
// them and the product name of a USB adapter, a by-id link first; not the ports that the 8250
// driver keeps in reserve with no UART behind them.
TEST_P(UartList, ListsThePorts) {
  const list_case& c = param();
  // What sysfs shows of each port, read by the shell.
  const std::string script =
      c.setup +
      "for tty in /sys/class/tty/ttyS* /sys/class/tty/ttyUSB*; do\n"
      "  [ -e $tty ] || continue\n"
      "  echo \"vantrel-uart: sysfs-${tty##*/} type=$(cat $tty/type 2>/dev/null) "
      "driver=$(basename \"$(readlink $tty/device/driver)\")\"\n"
      "done\n"
      "for tty in /sys/class/tty/ttyUSB*; do\n"
      "  [ -e $tty ] || continue\n"
      "  usb=$(readlink -f $tty/device/../..)\n"
      "  echo \"vantrel-uart: usb-${tty##*/} $(cat $usb/idVendor):$(cat $usb/idProduct) "
      "$(cat $usb/product)\"\n"
      "done\n"
      "/bin/vantrel --list >/tmp/list.out 2>/tmp/list.err\n"
      "echo \"vantrel-uart: list-status $?\"\n"
      "echo \"vantrel-uart: list-out $(tr '\\n' '|' </tmp/list.out)\"\n"
      "echo \"vantrel-uart: list-err $(tr '\\n' '|' </tmp/list.err)\"\n";
  test::temp_dir folder;
  sim::pseudo_terminal pty;
  machine guest(parts_, folder.path(), pty.device(), script, {});
  const auto deadline = clock_type::now() + 150s;
  const auto err = guest.wait_for("list-err", deadline);
  ASSERT_TRUE(err) << guest.console();
  // The machine as this test takes it.
  for (const auto& [key, value] : c.sysfs) {
    EXPECT_EQ(got(guest.wait_for(key, deadline)), value) << key;
  }
  for (const std::string key : {"sysfs-ttyS4", "sysfs-ttyUSB1"}) {
    EXPECT_FALSE(guest.wait_for(key, clock_type::now())) << guest.console();
  }

  EXPECT_EQ(got(guest.wait_for("list-status", deadline)), "0") << guest.console();
  EXPECT_EQ(reported_lines(got(guest.wait_for("list-out", deadline))), c.listed) << guest.console();
  EXPECT_EQ(*err, "");
}

// Two UARTs that the kernel found by PNP and bound to 8250_pnp's driver, "serial"; two more
// ports of the 8250 driver's own, of type 0.
const std::vector<list_case> uart_list_cases = {
    {"TwoUarts",
     "",
     {{"sysfs-ttyS0", "type=4 driver=serial"},
      {"sysfs-ttyS1", "type=4 driver=serial"},
      {"sysfs-ttyS2", "type=0 driver=serial8250"},
      {"sysfs-ttyS3", "type=0 driver=serial8250"}},
     {"/dev/ttyS0  (serial)", "/dev/ttyS1  (serial)"}},
};

// The console's UART and the FTDI chip, bound to ftdi_sio, whose product name is QEMU's. The
// machine has no udev: its link in /dev/serial/by-id is made here as udev's rules name it,
// from the USB device's manufacturer, product and serial, the interface and the port.
const std::vector<list_case> ftdi_list_cases = {
    {"UartAndUsbAdapter",
     "port=$(readlink -f /sys/class/tty/ttyUSB0/device)\n"
     "usb=$(readlink -f $port/../..)\n"
     "id=\"usb-$(cat $usb/manufacturer)_$(cat $usb/product)_$(cat $usb/serial)"
     "-if$(cat $port/../bInterfaceNumber)-port$(cat $port/port_number)\"\n"
     "mkdir -p /dev/serial/by-id\n"
     "ln -s ../../ttyUSB0 \"/dev/serial/by-id/$(echo \"$id\" | tr ' ' _)\"\n",
     {{"sysfs-ttyS0", "type=4 driver=serial"},
      {"sysfs-ttyS1", "type=0 driver=serial8250"},
      {"sysfs-ttyS2", "type=0 driver=serial8250"},
      {"sysfs-ttyS3", "type=0 driver=serial8250"},
      {"sysfs-ttyUSB0", "type= driver=ftdi_sio"},
      {"usb-ttyUSB0", "0403:6001 QEMU USB SERIAL"}},
     {"/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_" + std::string(ftdi_serial_number) +
          "-if00-port0 -> /dev/ttyUSB0  (ftdi_sio: QEMU USB SERIAL)",
      "/dev/ttyS0  (serial)", "/dev/ttyUSB0  (ftdi_sio: QEMU USB SERIAL)"}},
};

INSTANTIATE_TEST_SUITE_P(Uart, UartList, on_8250(uart_list_cases), line_case_name());
INSTANTIATE_TEST_SUITE_P(Ftdi, UartList, on_ftdi(ftdi_list_cases), line_case_name());

}  // namespace
}  // namespace vantrel::uart
