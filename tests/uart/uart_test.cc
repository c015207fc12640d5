// vantrel on a real serial driver: the 8250 UART of an emulated machine, whose second port is
// wired to a pseudo-terminal here, where the test plays the Portfolio. Unlike a pseudo-
// terminal, that port has real framing and modem lines, can hold output, and never reads as
// the end of input. The machine reports what the port went through; the test judges it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "rig.h"
#include "sim/endpoint.h"
#include "sim/portfolio.h"
#include "sim/pseudo_terminal.h"
#include "uart/checksum.h"
#include "uart/machine.h"

namespace vantrel::uart {
namespace {

using namespace std::chrono_literals;
using test::case_name;
using test::every_byte_value;

const std::string port = "/dev/ttyS1";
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
  // The driver's low_latency flag: "on", "off", or "unsupported".
  std::optional<std::string> low_latency_before, low_latency_during, low_latency_after;
  std::optional<std::string> status, elapsed_ms, out, err, file, killed;
  std::string console;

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

// SHELL: commands that the run's shell makes before it becomes the probe (limits, say);
// PROBE: the probe's own options.
std::string script_for(const std::string& stty, const std::string& check,
                       const std::string& vantrel_args, const std::string& shell = "",
                       const std::string& probe = "") {
  return "stty -F " + port + " " + stty + "\n" + shell + "exec vantrel-uart-probe " + probe +
         (probe.empty() ? "" : " ") + "--device " + port +
         (check.empty() ? "" : " --check " + check) + " --limit " +
         std::to_string(run_limit_seconds) + " -- /bin/vantrel " + vantrel_args + "\n";
}

class Uart : public ::testing::Test {
 protected:
  void SetUp() override {
    auto search = find_machine_parts();
    if (!search.parts) GTEST_SKIP() << "the test machine cannot run here: " << search.missing;
    parts_ = *search.parts;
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
    report.open_during = guest.wait_for("open-during", deadline);
    report.low_latency_during = guest.wait_for("low-latency-during", deadline);
    report.after = guest.wait_for("after", deadline);
    report.low_latency_after = guest.wait_for("low-latency-after", deadline);
    report.open_after = guest.wait_for("open-after", deadline);
    report.status = guest.wait_for("status", deadline);
    report.elapsed_ms = guest.wait_for("elapsed-ms", deadline);
    report.out = guest.wait_for("stdout", deadline);
    report.err = guest.wait_for("stderr", deadline);
    if (guest.wait_for("end", deadline)) {
      report.file = guest.wait_for("file", clock_type::now());
      report.killed = guest.wait_for("killed", clock_type::now());
    }
    report.console = guest.console();
    ::close(stop[1]);  // the endpoint sees its stop descriptor readable
    portfolio.join();
    ::close(stop[0]);
    EXPECT_EQ(peer_error_, "");
    EXPECT_FALSE(report.killed) << "vantrel was still running after " << run_limit_seconds << " s";
    return report;
  }

  machine_parts parts_;
  std::string peer_error_;
};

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
// speed and stop bits of the machine's UART during the run. BAUD paces this end of the line
// both ways (0: not at all): the emulated UART itself moves bytes as fast as it is given them.
peer_fn portfolio_serving(const std::string& folder, std::optional<termios>* uart = nullptr,
                          std::size_t baud = 0) {
  return [folder, uart, baud](host_line& host) {
    std::uint8_t command = host.line.get();
    await_claim(host);
    if (uart) *uart = host.settings();
    std::ostringstream log;
    sim::portfolio drive({.folder = folder, .cut = {4096}, .baud = baud}, log);
    drive.serve(host.line, command);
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

// Every setting back as it was, and no other user kept out but while the run held the port.
// The driver's low_latency flag, LOW_LATENCY_BEFORE the run, is on while the run holds the
// port, and back as it was after it.
void expect_port_given_back(const run_report& report,
                            const std::string& low_latency_before = "off") {
  ASSERT_TRUE(report.before && report.after) << report.console;
  EXPECT_EQ(*report.after, *report.before) << report.console;
  EXPECT_EQ(got(report.open_before), "ok");
  EXPECT_EQ(got(report.open_during), "EBUSY") << report.console;
  EXPECT_EQ(got(report.open_after), "ok");
  EXPECT_EQ(got(report.low_latency_before), low_latency_before) << report.console;
  EXPECT_EQ(got(report.low_latency_during), "on") << report.console;
  EXPECT_EQ(got(report.low_latency_after), low_latency_before) << report.console;
}

// The machine's part in moving CONTENT: a fetch of the Portfolio's DATA.BIN, from DRIVE, into
// the machine's file, or a send of the machine's file to it, from a port set with STTY, with
// vantrel's OPTIONS (each followed by a space) and the probe's PROBE options.
struct transfer_run {
  std::vector<guest_file> files;
  std::string script;
};

transfer_run transfer_of(bool fetch, const std::string& stty, const std::string& content,
                         const test::temp_dir& drive, const std::string& options,
                         const std::string& probe = "") {
  if (fetch) {
    test::write_file(drive / "DATA.BIN", content);
    return {
        {},
        script_for(stty, fetched, "-t 10 " + options + "-g 'C:\\DATA.BIN' " + fetched + " " + port,
                   "", probe)};
  }
  return {{{to_send, content, 0644}},
          script_for(stty, "", "-t 10 " + options + "-p " + to_send + " 'C:\\DATA.BIN' " + port, "",
                     probe)};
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

class UartTransfer : public Uart, public ::testing::WithParamInterface<transfer_case> {};

// Byte for byte through the real driver, both ways, at the Portfolio's speeds and at the
// fastest, from a line that the user left cooked.
TEST_P(UartTransfer, MovesEveryByteAndGivesThePortBack) {
  const transfer_case& c = GetParam();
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

INSTANTIATE_TEST_SUITE_P(Uart, UartTransfer,
                         ::testing::ValuesIn(std::vector<transfer_case>{
                             {"Fetch9600", true, "9600 -crtscts", B9600, CS8, 70000},
                             {"Fetch115200", true, "115200 -crtscts", B115200, CS8, 70000},
                             {"LargestSend9600", false, "9600 -crtscts", B9600, CS8, 65535},
                             {"LargestSend115200", false, "115200 -crtscts", B115200, CS8, 65535},
                             {"Fetch19200SevenEvenTwoStop", true,
                              "19200 cs7 parenb -parodd cstopb -crtscts icanon echo", B19200,
                              CS7 | PARENB | CSTOPB, 5000},
                         }),
                         case_name());

// Hardware flow control with CTS low (the emulator gives this port no modem lines): the
// request never leaves, the time-out ends the run, and the port comes back at once.
TEST_F(Uart, HeldByFlowControlEndsAtTheTimeOut) {
  std::atomic<bool> got_anything = false;
  run_report report =
      run(script_for("9600 crtscts", fetched, "-t 2 -g NAME " + fetched + " " + port), {},
          [&](host_line& host) {
            host.line.get();
            got_anything = true;
          });
  EXPECT_EQ(got(report.status), "3") << report.console;
  EXPECT_FALSE(got_anything);
  EXPECT_EQ(unescaped(got(report.err)),
            "vantrel: /dev/ttyS1: the line held its output for 2 s after 0 bytes of the file; is "
            "hardware flow control on without CTS from the cable?\n");
  // The held request is dropped, not waited for.
  EXPECT_GE(report.elapsed(), 2s);
  EXPECT_LT(report.elapsed(), 3500ms);
  EXPECT_EQ(got(report.file), "missing");
  expect_port_given_back(report);
}

// Without CLOCAL and with no carrier, a blocking open would wait for ever.
TEST_F(Uart, OpensWithoutCarrier) {
  test::temp_dir drive;
  std::string content = every_byte_value(3000);
  test::write_file(drive / "DATA.BIN", content);
  run_report report =
      run(script_for("9600 -clocal -crtscts", fetched, "-t 10 -g DATA.BIN " + fetched + " " + port),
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
  std::string args =
      c.fetch ? "-t 2 -g NAME " + fetched + " " + port : "-t 2 -p " + to_send + " NAME " + port;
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
  EXPECT_GE(report.elapsed(), 2s);
  EXPECT_LT(report.elapsed(), 3500ms);
  EXPECT_EQ(got(report.file), "missing");
  expect_port_given_back(report);
}

INSTANTIATE_TEST_SUITE_P(
    Uart, UartSilence,
    ::testing::ValuesIn(std::vector<silence_case>{
        {"BeforeTheAnswer", true,
         "vantrel: /dev/ttyS1: no answer from the Portfolio for 2 s after 0 bytes of the file; "
         "is the transfer program running and waiting on the Portfolio, at the port's speed, "
         "with the cable in?\n"},
        {"AfterTheFirstBlock", false,
         "+\nvantrel: /dev/ttyS1: no answer from the Portfolio for 2 s after 256 of 600 bytes "
         "sent" +
             test::restart_hint + "\n"},
    }),
    case_name());

// How a run ends, with the driver's low_latency flag set before it or not.
struct low_latency_case {
  std::string name;
  bool set_before;
  int signal;  // sent once the run has claimed the port; 0: none
  std::string status;

  friend void PrintTo(const low_latency_case& c, std::ostream* out) { *out << c.name; }
};

class UartLowLatency : public Uart, public ::testing::WithParamInterface<low_latency_case> {};

// The flag is the run's only while the run sets it: one already set stays set, and one the
// run set is cleared again, after a signal too.
TEST_P(UartLowLatency, IsBackAsItWasAtTheEnd) {
  const low_latency_case& c = GetParam();
  test::temp_dir drive;
  std::string content = every_byte_value(3000);
  test::write_file(drive / "DATA.BIN", content);
  std::string probe = c.set_before ? "--low-latency" : "";
  if (c.signal != 0) probe += (probe.empty() ? "" : " ") + ("--signal " + std::to_string(c.signal));
  peer_fn peer = portfolio_serving(drive.path().string());
  if (c.signal != 0) peer = [](host_line& host) { host.line.get(); };
  run_report report = run(
      script_for("9600 -crtscts", fetched, "-t 10 -g DATA.BIN " + fetched + " " + port, "", probe),
      {}, peer);
  EXPECT_EQ(got(report.status), c.status) << report.console;
  if (c.signal == 0) {
    expect_moved(report, true, content, drive);
  } else {
    EXPECT_NE(unescaped(got(report.err)).find("vantrel: /dev/ttyS1: interrupted"),
              std::string::npos)
        << got(report.err);
    EXPECT_EQ(got(report.file), "missing");
  }
  expect_port_given_back(report, c.set_before ? "on" : "off");
}

INSTANTIATE_TEST_SUITE_P(Uart, UartLowLatency,
                         ::testing::ValuesIn(std::vector<low_latency_case>{
                             {"SetBeforeStaysSetAfterAFetch", true, 0, "0"},
                             {"ClearedAfterSIGTERM", false, SIGTERM, "signal-15"},
                             {"ClearedAfterSIGHUP", false, SIGHUP, "signal-1"},
                             {"SetBeforeStaysSetAfterSIGTERM", true, SIGTERM, "signal-15"},
                         }),
                         case_name());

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
      run(script_for("9600 -crtscts", "", "-t 10 -b 115200 -p " + to_send + " NAME " + port,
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
      run(script_for("115200 -crtscts", "", "-t 10 -P -p " + to_send + " NAME " + port, c.shell,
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
  run_report report = run(
      script_for("115200 -crtscts", "", "-t 2 -p " + to_send + " NAME " + port, c.shell, c.probe),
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
  EXPECT_EQ(unescaped(got(report.err)),
            "+++\nvantrel: /dev/ttyS1: the line held its output for 2 s after 512 of 600 bytes "
            "sent" +
                test::restart_hint + "\n");
  EXPECT_GE(report.elapsed(), 2s);
  EXPECT_LT(report.elapsed(), 3500ms);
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

// The status line lives through a run at the line's pace: redrawn at least four times a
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

  // Four times a second, a second for the machine's start of the run and its end aside.
  using seconds = std::chrono::duration<double>;
  const double run_time = seconds(report.elapsed()).count();
  const double line_rate = static_cast<double>(c.baud) / 10;
  // Not less than the bytes' own time on the line: for a send, but the last block's, which
  // the emulated UART sends at once, however slow its speed.
  const std::size_t paced = c.fetch ? c.size : (c.size - 1) / 256 * 256;
  EXPECT_GE(run_time, static_cast<double>(paced) / line_rate) << got(report.err);
  EXPECT_GE(static_cast<double>(drawings.size()), 4 * (run_time - 1))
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

// vantrel --list on the machine's own sysfs: its two UARTs, with the driver the kernel bound
// to them, and not the ports that the 8250 driver keeps in reserve with no UART behind them.
TEST_F(Uart, ListsTheUartPorts) {
  // What sysfs shows of each ttyS port, read by the shell: its type and the name of the
  // driver bound to its device.
  const std::string script =
      "mkdir -p /sys\n"
      "mount -t sysfs sysfs /sys\n"
      "for tty in /sys/class/tty/ttyS*; do\n"
      "  echo \"vantrel-uart: sysfs-${tty##*/} type=$(cat $tty/type) "
      "driver=$(basename \"$(readlink $tty/device/driver)\")\"\n"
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
  // The machine as this test takes it: two UARTs that the kernel found by PNP and bound to
  // 8250_pnp's driver, "serial"; two more ports of the 8250 driver's own, of type 0.
  EXPECT_EQ(got(guest.wait_for("sysfs-ttyS0", deadline)), "type=4 driver=serial");
  EXPECT_EQ(got(guest.wait_for("sysfs-ttyS1", deadline)), "type=4 driver=serial");
  EXPECT_EQ(got(guest.wait_for("sysfs-ttyS2", deadline)), "type=0 driver=serial8250");
  EXPECT_EQ(got(guest.wait_for("sysfs-ttyS3", deadline)), "type=0 driver=serial8250");
  EXPECT_FALSE(guest.wait_for("sysfs-ttyS4", clock_type::now())) << guest.console();

  EXPECT_EQ(got(guest.wait_for("list-status", deadline)), "0") << guest.console();
  EXPECT_EQ(reported_lines(got(guest.wait_for("list-out", deadline))),
            (std::vector<std::string>{"/dev/ttyS0  (serial)", "/dev/ttyS1  (serial)"}))
      << guest.console();
  EXPECT_EQ(*err, "");
}

}  // namespace
}  // namespace vantrel::uart
