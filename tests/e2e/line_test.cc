// End-to-end tests of the line's claim and release: runs of the built vantrel on a pseudo-terminal.
// The serial line as a user finds it: set up for the transfer, held exclusively, and left as
// it was, even when the run is interrupted.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/serial.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "link/lock/port_lock_posix.h"
#include "preload.h"
#include "rig.h"
#include "sim/endpoint.h"
#include "sim/portfolio.h"
#include "sim/process.h"
#include "sim/pseudo_terminal.h"
#include "sim/session.h"

namespace vantrel::test {
namespace {

bool exclusive(int fd) {
  int on = -1;
  return ioctl(fd, TIOCGEXCL, &on) == 0 && on != 0;
}

// Why a port is refused that is claimed for exclusive use with no lock held for it, process
// PID keeping it open; 0: one that the run cannot see.
std::string unheld_claim_of(pid_t pid) {
  std::string program;
  if (pid != 0) {
    program = read_file("/proc/" + std::to_string(pid) + "/comm");
    if (program.ends_with('\n')) program.pop_back();
  }
  return "claimed for exclusive use, but no program holds its lock; " +
         (pid == 0 ? std::string("the claim ends when the programs that have it open close it "
                                 "(none can be seen)")
                   : program + " (process " + std::to_string(pid) +
                         ") has it open, and the claim ends when it closes it") +
         "; as root, --clear-claim clears it";
}

// A descriptor of the test's own on the device, to look at the line once vantrel has gone.
struct watcher {
  int fd;
  explicit watcher(const std::string& device)
      : fd(open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
  ~watcher() {
    if (fd >= 0) close(fd);
  }
};

TEST(Line, CookedTerminalCarriesEveryByteBothWays) {
  temp_dir drive;
  std::string content = every_byte_value(2048, 5);
  // Bytes that a cooked line would eat or change, right at the start.
  content.insert(0, std::string("\x03\x04\x11\x13\r\n\x7f\x1a\x00", 9));
  write_file(drive / "IN.BIN", content);
  sim::portfolio_options options{.folder = drive.path(), .cut = {700}};

  rig fetch_line(false);
  std::string extra = "unset";
  auto fetched = fetch_line.run({"-g", "IN.BIN", fetch_line.dir() / "in", fetch_line.device()},
                                portfolio_peer(options, &extra));
  EXPECT_EQ(fetched.status, 0) << fetched.err;
  EXPECT_TRUE(read_file(fetch_line.dir() / "in") == content);
  EXPECT_EQ(extra, "");
  ASSERT_TRUE(fetched.settings_before && fetched.settings_after);
  EXPECT_TRUE(fetched.settings_before->c_lflag & ICANON) << "the line did not start cooked";
  EXPECT_TRUE(same_settings(*fetched.settings_before, *fetched.settings_after));

  rig send_line(false);
  write_file(send_line.dir() / "out", content);
  auto sent = send_line.run({"-p", send_line.dir() / "out", "OUT.BIN", send_line.device()},
                            portfolio_peer(options));
  EXPECT_EQ(sent.status, 0) << sent.err;
  EXPECT_TRUE(read_file(drive / "OUT.BIN") == content);
  ASSERT_TRUE(sent.settings_after);
  EXPECT_TRUE(same_settings(*sent.settings_before, *sent.settings_after));
}

TEST(Line, RequestGoesOutUntranslatedOnACookedTerminal) {
  rig line(false);
  const std::string name = "A\nB\r\x7f";
  std::string request;
  auto result =
      line.run({"-g", name, line.dir() / "x", line.device()}, [&](sim::endpoint& peer, pid_t) {
        request = peer.read(2 + name.size());
        peer.write(length_bytes(0));
      });
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(request, "g\x05" + name);
}

TEST(Line, IsTransparentDuringTheRunAndKeepsTheUsersChoices) {
  rig line(false);
  termios chosen{};
  ASSERT_EQ(tcgetattr(line.line().holder(), &chosen), 0);
  cfsetispeed(&chosen, B9600);
  cfsetospeed(&chosen, B9600);
  chosen.c_cflag |= CSTOPB | CRTSCTS | PARENB;
  chosen.c_cflag &= ~CLOCAL;
  ASSERT_EQ(tcsetattr(line.line().holder(), TCSANOW, &chosen), 0);

  termios during{};
  bool held = false;
  watcher after(line.device());
  auto result =
      line.run({"-g", "N", line.dir() / "x", line.device()}, [&](sim::endpoint& peer, pid_t) {
        peer.read(3);
        tcgetattr(line.line().holder(), &during);
        held = exclusive(line.line().holder());
        peer.write(length_bytes(0));
      });
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(during.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(during.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP), 0u);
  EXPECT_EQ(during.c_oflag & OPOST, 0u);
  EXPECT_EQ(during.c_cflag & (CSIZE | PARENB), static_cast<tcflag_t>(CS8));
  EXPECT_TRUE(during.c_cflag & CLOCAL);
  EXPECT_TRUE(during.c_cflag & CREAD);
  EXPECT_EQ(during.c_cc[VMIN], 1);
  EXPECT_EQ(during.c_cc[VTIME], 0);
  ASSERT_TRUE(result.settings_before);
  const termios& before = *result.settings_before;
  ASSERT_EQ(cfgetospeed(&before), static_cast<speed_t>(B9600));
  ASSERT_TRUE(before.c_cflag & CSTOPB);
  EXPECT_EQ(cfgetospeed(&during), static_cast<speed_t>(B9600));
  EXPECT_TRUE(during.c_cflag & CSTOPB);
  EXPECT_EQ(during.c_cflag & CRTSCTS, before.c_cflag & CRTSCTS);
  EXPECT_TRUE(held) << "the line was not held exclusively during the run";
  EXPECT_FALSE(exclusive(after.fd)) << "exclusive use outlived the run";
  ASSERT_TRUE(result.settings_after);
  EXPECT_TRUE(same_settings(before, *result.settings_after));
}

struct signal_case {
  std::string name;
  int signal;
  bool sending;  // interrupted in a send, with a progress line begun
};

class Interrupted : public ::testing::TestWithParam<signal_case> {};

TEST_P(Interrupted, EndsBySignalAndRestoresTheLine) {
  const auto& c = GetParam();
  rig line(false);
  std::vector<std::string> args = {"-g", "N", line.dir() / "x", line.device()};
  if (c.sending) {
    write_file(line.dir() / "s", std::string(1000, 's'));
    args = {"-p", line.dir() / "s", "S", line.device()};
  }
  auto result = line.run(args, [&](sim::endpoint& peer, pid_t vantrel) {
    if (c.sending) {
      peer.read(5);
      peer.write(" ");
      peer.read(257);
    } else {
      peer.read(3);
    }
    // vantrel now waits for the Portfolio, the block it sent marked.
    wait_until_waiting(line.line(), vantrel);
    kill(vantrel, c.signal);
    peer.read_until_closed();
  });
  ASSERT_FALSE(result.hung);
  EXPECT_EQ(result.signal, c.signal);
  EXPECT_EQ(result.status, 128 + c.signal);
  EXPECT_EQ(result.err, (c.sending ? marks(1) : "") + "vantrel: " + line.device() +
                            ": interrupted" + restart_hint + "\n");
  ASSERT_TRUE(result.settings_after);
  EXPECT_TRUE(same_settings(*result.settings_before, *result.settings_after));
}

INSTANTIATE_TEST_SUITE_P(Line, Interrupted,
                         ::testing::ValuesIn(std::vector<signal_case>{
                             {"InterruptInFetch", SIGINT, false},
                             {"TerminateInFetch", SIGTERM, false},
                             {"HangUpInFetch", SIGHUP, false},
                             {"QuitInFetch", SIGQUIT, false},
                             {"QuitInSend", SIGQUIT, true},
                             {"InterruptInSend", SIGINT, true},
                         }),
                         case_name());

TEST(Line, InterruptLeavesNoExclusiveUseBehind) {
  rig line;
  watcher after(line.device());
  auto result = line.run({"-g", "N", line.dir() / "x", line.device()},
                         [&](sim::endpoint& peer, pid_t vantrel) {
                           peer.read(3);
                           kill(vantrel, SIGINT);
                           peer.read_until_closed();
                         });
  EXPECT_EQ(result.signal, SIGINT);
  ASSERT_GE(after.fd, 0);
  EXPECT_FALSE(exclusive(after.fd));
}

// A signal as a failed run puts the line back, just before it gives up its claim: the claim
// still goes, and so does the rest of what the run set up.
TEST(Line, SignalAsTheClaimGoesStillReleasesIt) {
  rig line;
  run_options options;
  options.environment = {preload(VANTREL_SIGNAL_AT_RELEASE),
                         "VANTREL_TEST_SIGNAL_AT_RELEASE=" + std::to_string(SIGTERM)};
  std::string on_line;
  // The destination's folder does not exist: refused once the line is set up.
  auto result =
      line.run({"-g", "N", line.dir() / "none/x", line.device()}, silent_peer(on_line), options);
  ASSERT_FALSE(result.hung);
  EXPECT_EQ(result.signal, SIGTERM);
  EXPECT_EQ(result.err, "vantrel: " + line.device() + ": interrupted\n");
  expect_line_as_found(result, on_line);
}

struct done_case {
  std::string name;
  bool sending = false;
  bool at_exit = false;  // the signal comes as the process exits, not as the claim goes
};

class SignalOnceDone : public ::testing::TestWithParam<done_case> {};

// A signal as a run whose file is stored, or sent, puts the line back or exits comes too late
// to change how it ended: a success, with the line put back and its claim released all the
// same.
TEST_P(SignalOnceDone, StillEndsAsASuccess) {
  const bool sending = GetParam().sending;
  temp_dir drive;
  const std::string content = every_byte_value(600, 73);
  rig line;
  const std::string local = line.dir() / "local";
  write_file(sending ? local : drive / "F", content);
  run_options options;
  options.environment = {preload(VANTREL_SIGNAL_AT_RELEASE),
                         std::string(GetParam().at_exit ? "VANTREL_TEST_SIGNAL_AT_EXIT="
                                                        : "VANTREL_TEST_SIGNAL_AT_RELEASE=") +
                             std::to_string(SIGTERM)};
  std::string extra;
  auto result =
      line.run({sending ? "-p" : "-g", sending ? local : "F", sending ? "F" : local, line.device()},
               portfolio_peer({.folder = drive.path()}, &extra), options);
  ASSERT_FALSE(result.hung);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err.find("interrupted"), std::string::npos) << result.err;
  EXPECT_TRUE(read_file(sending ? drive / "F" : local) == content);
  expect_line_as_found(result, extra);
}

INSTANTIATE_TEST_SUITE_P(Line, SignalOnceDone,
                         ::testing::ValuesIn(std::vector<done_case>{
                             {"Fetch", false},
                             {"Send", true},
                             {"FetchAsTheProcessExits", false, true},
                             {"SendAsTheProcessExits", true, true},
                         }),
                         case_name());

// How a run on a serial driver with a low_latency flag ends.
enum class low_latency_end { done, time_out, signal };

struct low_latency_case {
  std::string name;
  bool sending = false;
  low_latency_end end = low_latency_end::done;
  int signal = 0;           // with low_latency_end::signal
  bool set_before = false;  // the flag is set when the run starts
  int refusal = 0;          // the errno with which the driver refuses to change its flags
};

class LowLatency : public ::testing::TestWithParam<low_latency_case> {};

// The driver's flags the run found: low_latency aside, one that must stay as it is.
constexpr int other_flags = ASYNC_SKIP_TEST;

// The lines of the driver's state file after its "start" line, and the flags it holds last.
struct driver_log {
  std::vector<std::string> changes;
  std::string flags;
};

driver_log read_driver_log(const std::string& path) {
  std::istringstream text(read_file(path));
  driver_log log;
  for (std::string line; std::getline(text, line);) {
    if (!line.starts_with("start ")) log.changes.push_back(line);
    if (!line.starts_with("refused ")) log.flags = line.substr(line.find(' ') + 1);
  }
  return log;
}

// A serial driver with a low_latency flag (a preload plays it on the pseudo-terminal): the run
// sets the flag for the transfer where it is not set, and puts the driver's flags back as it
// found them however it ends, a signal's handler included. A flag already set is left alone;
// a driver that refuses the change leaves the run to go on without it.
TEST_P(LowLatency, IsSetForTheRunAndPutBackAfterIt) {
  skip_unless_platform(serial_flags);
  const auto& c = GetParam();
  rig line(false);
  const std::string state = line.dir() / "serial";
  const int start = other_flags | (c.set_before ? ASYNC_LOW_LATENCY : 0);
  write_file(state, "start " + std::to_string(start) + "\n");
  temp_dir drive;
  const std::string content = every_byte_value(3000, 11);
  write_file(drive / "F", content);
  const std::string local = line.dir() / "local";
  if (c.sending) write_file(local, content);

  run_options options;
  options.environment = {preload(VANTREL_SERIAL_DRIVER),
                         "VANTREL_TEST_SERIAL_DEVICE=" + line.device(),
                         "VANTREL_TEST_SERIAL_STATE=" + state};
  if (c.refusal != 0) {
    options.environment.push_back("VANTREL_TEST_SERIAL_REFUSE=" + std::to_string(c.refusal));
  }
  std::optional<driver_log> during;
  std::string extra;
  auto result = line.run(
      {"-t", "1", c.sending ? "-p" : "-g", c.sending ? local : "F", c.sending ? "F" : local,
       line.device()},
      [&](sim::endpoint& portfolio, pid_t vantrel) {
        // The request's first byte comes once the line is set up.
        const std::uint8_t command = portfolio.get();
        during = read_driver_log(state);
        if (c.end == low_latency_end::done) {
          std::ostringstream log;
          sim::portfolio drive_side({.folder = drive.path()}, log);
          drive_side.serve(portfolio, command);
        } else {
          // The rest of the request, which the Portfolio leaves unanswered.
          portfolio.read(c.sending ? 4 : 2);
          if (c.end == low_latency_end::signal) {
            wait_until_waiting(line.line(), vantrel);
            kill(vantrel, c.signal);
          }
        }
        extra = portfolio.read_until_closed();
      },
      options);
  ASSERT_FALSE(result.hung);
  switch (c.end) {
    case low_latency_end::done:
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_TRUE(read_file(c.sending ? drive / "F" : local) == content);
      break;
    case low_latency_end::time_out:
      EXPECT_EQ(result.status, 3) << result.err;
      break;
    case low_latency_end::signal:
      EXPECT_EQ(result.signal, c.signal) << result.err;
      EXPECT_EQ(result.err, "vantrel: " + line.device() + ": interrupted" + restart_hint + "\n");
      break;
  }
  // Set during the run, unless it was already or the driver refused.
  const bool run_sets = !c.set_before && c.refusal == 0;
  ASSERT_TRUE(during);
  EXPECT_EQ(during->flags, std::to_string(run_sets ? start | ASYNC_LOW_LATENCY : start));
  std::vector<std::string> changes;
  if (!c.set_before) {
    changes.push_back((c.refusal ? "refused " : "set ") +
                      std::to_string(start | ASYNC_LOW_LATENCY));
  }
  if (run_sets) changes.push_back("set " + std::to_string(start));
  const driver_log after = read_driver_log(state);
  EXPECT_EQ(after.changes, changes);
  EXPECT_EQ(after.flags, std::to_string(start));
  expect_line_as_found(result, extra);
}

INSTANTIATE_TEST_SUITE_P(
    Line, LowLatency,
    ::testing::ValuesIn(std::vector<low_latency_case>{
        {.name = "Fetch"},
        {.name = "Send", .sending = true},
        {.name = "AlreadySetInAFetch", .set_before = true},
        {.name = "AlreadySetInASend", .sending = true, .set_before = true},
        {.name = "FetchTimedOut", .end = low_latency_end::time_out},
        {.name = "SendTimedOut", .sending = true, .end = low_latency_end::time_out},
        {.name = "Interrupt", .end = low_latency_end::signal, .signal = SIGINT},
        {.name = "Terminate", .end = low_latency_end::signal, .signal = SIGTERM},
        {.name = "HangUp", .end = low_latency_end::signal, .signal = SIGHUP},
        {.name = "Quit", .end = low_latency_end::signal, .signal = SIGQUIT},
        {.name = "Alarm", .end = low_latency_end::signal, .signal = SIGALRM},
        {.name = "User1", .end = low_latency_end::signal, .signal = SIGUSR1},
        {.name = "User2", .end = low_latency_end::signal, .signal = SIGUSR2},
        {.name = "VirtualAlarm", .end = low_latency_end::signal, .signal = SIGVTALRM},
        {.name = "Profiling", .end = low_latency_end::signal, .signal = SIGPROF},
        {.name = "TerminateInASend",
         .sending = true,
         .end = low_latency_end::signal,
         .signal = SIGTERM},
        {.name = "AlreadySetThenTerminate",
         .end = low_latency_end::signal,
         .signal = SIGTERM,
         .set_before = true},
        {.name = "RefusedAsNotPermitted", .refusal = EPERM},
        {.name = "RefusedAsInvalid", .sending = true, .refusal = EINVAL},
        {.name = "RefusedThenTerminate",
         .end = low_latency_end::signal,
         .signal = SIGTERM,
         .refusal = EPERM},
    }),
    case_name());

struct holder_case {
  std::string name;
  enum held_by {
    this_tests_flock,
    childs_lock_file,  // a child's UUCP lock file
    // a child's flock(), while another child, made before it, merely has the port open
    childs_flock_beside_an_opener,
  } how;
  std::string program;  // the child's program name
  std::string shown;    // the name as the message shows it
};

class PortHeldByAnotherProgram : public ::testing::TestWithParam<holder_case> {};

// How a child holds the port: open only, with a flock(), or with a record lock (fcntl).
enum class held_with { opening, flock, record_lock };

// A child named PROGRAM with the port DEVICE open, and a lock on it as HOW says, that says so
// on READY and ends once the test closes its end of DONE.
pid_t child_on_the_port(const std::string& program, const std::string& device, held_with how,
                        int ready, const int done[2]) {
  const pid_t child = fork();
  if (child != 0) return child;
  // Async-signal-safe calls only, in a child of a process that may have threads.
  prctl(PR_SET_NAME, program.c_str());
  if (!device.empty()) {
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 || (how == held_with::flock && flock(fd, LOCK_EX | LOCK_NB) != 0)) _exit(1);
    struct flock record {};
    record.l_type = F_WRLCK;
    record.l_whence = SEEK_SET;
    if (how == held_with::record_lock && fcntl(fd, F_SETLK, &record) != 0) _exit(1);
  }
  (void)!write(ready, "y", 1);
  close(done[1]);
  char end;
  (void)!read(done[0], &end, 1);  // until the test closes its end
  _exit(0);
}

TEST_P(PortHeldByAnotherProgram, IsRefusedAndItsHolderNamed) {
  const auto& c = GetParam();
  std::optional<private_tmpfs> locks;
  if (c.how == holder_case::childs_lock_file) {
    locks.emplace(std::filesystem::canonical("/var/lock").string(), "1m");
    if (!locks->mounted()) GTEST_SKIP() << "no lock folder of the test's own: " << locks->reason();
  }
  rig line(false);
  pid_t holder = getpid();
  pid_t opener = 0;
  int ready[2], done[2];
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(done, O_CLOEXEC), 0);
  int children = 1;
  switch (c.how) {
    case holder_case::this_tests_flock: {
      int other = open(line.device().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      ASSERT_GE(other, 0);
      ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
      (void)!write(ready[1], "y", 1);
      close(done[0]);
      done[0] = other;  // closed at the end, as the child's end is
      break;
    }
    case holder_case::childs_lock_file:
      holder = child_on_the_port(c.program, "", held_with::opening, ready[1], done);
      break;
    case holder_case::childs_flock_beside_an_opener:
      // The opener has the lower pid: /proc lists it first.
      opener = child_on_the_port("opener", line.device(), held_with::opening, ready[1], done);
      holder = child_on_the_port(c.program, line.device(), held_with::flock, ready[1], done);
      children = 2;
      break;
  }
  ASSERT_GE(holder, 0);
  ASSERT_GE(opener, 0);
  for (int i = 0; i < children; ++i) {
    char held = 0;
    ASSERT_EQ(read(ready[0], &held, 1), 1);
    ASSERT_EQ(held, 'y');
  }
  const std::string lock =
      "/var/lock/LCK.." + std::filesystem::path(line.device()).filename().string();
  if (locks) write_file(lock, std::to_string(holder) + "\n");
  std::string on_line;
  auto result = line.run({"-g", "N", line.dir() / "x", line.device()}, silent_peer(on_line));
  close(done[1]);
  close(done[0]);
  close(ready[0]);
  close(ready[1]);
  if (holder != getpid()) waitpid(holder, nullptr, 0);
  if (opener) waitpid(opener, nullptr, 0);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, banner);
  // Where other processes cannot be seen, only a lock file tells the holder, by its pid.
  const std::string pid = std::to_string(holder);
  std::string reason;
  if (platform_lacks(platform_feature::other_processes).empty()) {
    reason = "in use by " + c.shown + " (process " + pid +
             (locks ? ", its lock file " + lock + ")" : ")");
  } else {
    reason = locks ? "in use by process " + pid + " (its lock file " + lock + ")"
                   : "in use by another program";
  }
  EXPECT_EQ(result.err, "vantrel: " + line.device() + ": " + reason + "\n");
  EXPECT_EQ(on_line, "");
  EXPECT_FALSE(std::filesystem::exists(line.dir() / "x"));
  ASSERT_TRUE(result.settings_after);
  EXPECT_TRUE(same_settings(*result.settings_before, *result.settings_after));
}

INSTANTIATE_TEST_SUITE_P(Line, PortHeldByAnotherProgram,
                         ::testing::ValuesIn(std::vector<holder_case>{
                             {"ThisTest", holder_case::this_tests_flock, "", "vantrel_tests"},
                             {"LockFileOfAProgramWithAnEscapeInItsName",
                              holder_case::childs_lock_file, "pi\x1b[2Jco", "pi\\x1b[2Jco"},
                             {"LockOfAProgramBesideOneThatHasItOpen",
                              holder_case::childs_flock_beside_an_opener, "picocom", "picocom"},
                         }),
                         case_name());

// While the run lasts the port is its alone: another program gets no lock on it, not even a
// shared one, and gets one again once the run has ended.
TEST(Line, PortIsLockedWhileTheRunLasts) {
  rig line(false);
  // Opened before the run claims the port, as another program could have.
  int other = open(line.device().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  int shared = 0, shared_error = 0, exclusive = 0, exclusive_error = 0;
  auto result =
      line.run({"-g", "F", line.dir() / "x", line.device()}, [&](sim::endpoint& peer, pid_t) {
        peer.read(3);  // the request: the port is set up by now
        shared = flock(other, LOCK_SH | LOCK_NB);
        shared_error = errno;
        exclusive = flock(other, LOCK_EX | LOCK_NB);
        exclusive_error = errno;
        peer.write(length_bytes(3) + "abc" + length_bytes(0));
        peer.read_until_closed();
      });
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(shared, -1);
  EXPECT_EQ(shared_error, EWOULDBLOCK);
  EXPECT_EQ(exclusive, -1);
  EXPECT_EQ(exclusive_error, EWOULDBLOCK);
  EXPECT_EQ(flock(other, LOCK_SH | LOCK_NB), 0);
  close(other);
}

namespace fs = std::filesystem;

enum class lock_state {
  none,
  live,             // its pid after spaces, and a newline
  live_short_text,  // four bytes of text, as long as the binary form
  live_binary,
  stale,
  unreadable,  // another user's, mode 0600, with a stale pid in it
  fifo,
  symbolic_link,  // to a file that holds a live pid
  device,
  unsearchable_folder,   // none, in a folder that the run's user cannot search
  killed_runs_leftover,  // none, and the temporary file of a run that was killed
};

struct lock_case {
  std::string name;
  lock_state before;
  int signal = 0;                  // sent during the run
  bool through_link = false;       // the device named through a symbolic link
  bool as_other_user = false;      // the run as user nobody, this test's pid another user's
  bool replaced_during = false;    // another program puts its lock in place of the run's
  bool to_standard_error = false;  // the file is fetched to standard error
  bool no_unnamed_files = false;   // the lock folder takes no file without a name
};

class UucpLock : public ::testing::TestWithParam<lock_case> {};

// A pid that no process has: a child that has been reaped.
pid_t dead_pid() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

// A live process whose pid is three digits, or pid 1: its lock in text is four bytes.
// The lowest such pid: the oldest process, likely to outlive the run, where a recent one of
// a busy machine may end meanwhile and leave the lock stale.
std::string four_byte_text_lock() {
  for (pid_t pid = 100; pid <= 999; ++pid) {
    if (kill(pid, 0) == 0) return std::to_string(pid) + "\n";
  }
  return "  1\n";
}

bool refuses(lock_state s) {
  return s == lock_state::live || s == lock_state::live_short_text ||
         s == lock_state::live_binary || s == lock_state::unreadable;
}

bool no_lock_file(lock_state s) {
  return s == lock_state::fifo || s == lock_state::symbolic_link || s == lock_state::device ||
         s == lock_state::unsearchable_folder;
}

// The lock files of minicom and picocom, in a lock folder of the test's own: a live one, or
// one that cannot be read, refuses the port before it is opened; a stale one is taken over;
// a path that holds no regular file is no lock; and the run's own lock holds its pid,
// readable by all, while it runs and is gone once it ends, however it ends, unless another
// program's has taken its place.
// The program of process PID, as /proc names it.
std::string program_of(const std::string& pid) {
  std::string name = read_file("/proc/" + pid + "/comm");
  if (name.ends_with('\n')) name.pop_back();
  return name;
}

TEST_P(UucpLock, IsHonouredAndLeftBehindNever) {
  const auto& c = GetParam();
  // A live lock's refusal names its program.
  if (c.before == lock_state::live || c.before == lock_state::live_short_text ||
      c.before == lock_state::live_binary) {
    skip_unless_platform(other_processes);
  }
  private_tmpfs locks(fs::canonical("/var/lock").string(), "1m");
  if (!locks.mounted()) GTEST_SKIP() << "no lock folder of the test's own: " << locks.reason();
  rig line;
  const std::string lock = "/var/lock/LCK.." + fs::path(line.device()).filename().string();
  const pid_t live = getpid();  // this test: alive, and not the run
  const std::string live_text = "      " + std::to_string(live) + "\n";
  std::string holder = std::to_string(live);
  switch (c.before) {
    case lock_state::none:
      break;
    case lock_state::live:
      write_file(lock, live_text);
      break;
    case lock_state::live_short_text: {
      const std::string text = four_byte_text_lock();
      ASSERT_EQ(text.size(), 4u);
      write_file(lock, text);
      holder = std::to_string(std::stoi(text));
      break;
    }
    case lock_state::live_binary:
      write_file(lock, std::string(reinterpret_cast<const char*>(&live), sizeof(int)));
      break;
    case lock_state::stale:
      write_file(lock, "2147483000\n");
      break;
    case lock_state::unreadable:
      write_file(lock, "2147483000\n");
      ASSERT_EQ(chmod(lock.c_str(), 0600), 0);
      break;
    case lock_state::fifo:
      ASSERT_EQ(mkfifo(lock.c_str(), 0666), 0);
      break;
    case lock_state::symbolic_link:
      write_file("/var/lock/elsewhere", live_text);
      fs::create_symlink("elsewhere", lock);
      break;
    case lock_state::device:
      ASSERT_EQ(mknod(lock.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
      break;
    case lock_state::unsearchable_folder:
      break;
    case lock_state::killed_runs_leftover:
      write_file("/var/lock/LTMP.vantrel." + std::to_string(dead_pid()) + ".Ab12Cd",
                 "2147483000\n");
      break;
  }
  run_options options{.umask = 077};
  if (c.as_other_user) {
    // Everything the run needs is the other user's to use, the lock folder included, as
    // the machine's is: only the lock stands in its way.
    ASSERT_EQ(chmod("/var/lock", 01777), 0);
    ASSERT_EQ(chmod(line.device().c_str(), 0666), 0);
    ASSERT_EQ(chmod(line.dir().path().c_str(), 0777), 0);
    options.as_user = 65534;
  }
  if (c.before == lock_state::unsearchable_folder) {
    ASSERT_EQ(chmod("/var/lock", 0700), 0);
  }
  // The run's lock is then written under a temporary name and linked into place from there.
  if (c.no_unnamed_files) options.environment = {preload(VANTREL_NO_UNNAMED_FILES)};
  std::string device = line.device();
  if (c.through_link) {
    device = line.dir() / "usb-Portfolio-if00";
    fs::create_symlink(line.device(), device);
  }
  const std::string before = folder_state("/var/lock");
  const std::string replacement = "      " + std::to_string(live) + "\n";
  std::string during, on_line;
  mode_t mode_during = 0;
  pid_t end_pid = 0;
  auto result = line.run(
      {"-g", "F", c.to_standard_error ? "/dev/stderr" : line.dir() / "x", device},
      [&](sim::endpoint& peer, pid_t vantrel) {
        if (refuses(c.before)) {
          on_line = peer.read_until_closed();
          return;
        }
        peer.read(3);
        if (!no_lock_file(c.before) && !(c.as_other_user && c.before == lock_state::stale)) {
          during = read_file(lock);
          struct stat info {};
          if (stat(lock.c_str(), &info) == 0) mode_during = info.st_mode & 07777;
          char expected[16];
          std::snprintf(expected, sizeof expected, "%10d\n", vantrel);
          EXPECT_EQ(during, expected);
        }
        if (c.replaced_during) {
          // As another program would, once it has judged the run's lock stale.
          write_file(lock + ".new", replacement);
          fs::rename(lock + ".new", lock);
        }
        if (c.signal) {
          end_pid = vantrel;
          kill(vantrel, c.signal);
          peer.read_until_closed();
          return;
        }
        peer.write(length_bytes(2) + "ok" + length_bytes(0));
      },
      options);
  if (result.err.starts_with("setpriv")) GTEST_SKIP() << result.err;
  if (refuses(c.before)) {
    EXPECT_EQ(result.status, 2);
    const std::string reason = c.before == lock_state::unreadable
                                   ? "in use by a process that cannot be seen (its lock file " +
                                         lock + ": Permission denied)"
                                   : "in use by " + program_of(holder) + " (process " + holder +
                                         ", its lock file " + lock + ")";
    EXPECT_EQ(result.err, "vantrel: " + device + ": " + reason + "\n");
    EXPECT_EQ(on_line, "");
    EXPECT_EQ(folder_state("/var/lock"), before) << "another program's lock was touched";
    return;
  }
  EXPECT_EQ(result.status, c.signal ? 128 + c.signal : 0) << result.err;
  if (c.as_other_user && c.before == lock_state::stale) {
    // Root's, in a folder where only its owner may remove it.
    EXPECT_EQ(result.err, "vantrel: warning: cannot take over the stale lock file " + lock +
                              ": Operation not permitted; going on without one\n" + marks(2));
    EXPECT_EQ(folder_state("/var/lock"), before);
    return;
  }
  if (c.before == lock_state::unsearchable_folder) {
    // It can see no lock there, and make none: it goes on as without the folder.
    EXPECT_EQ(result.err, marks(2));
    EXPECT_EQ(folder_state("/var/lock"), before);
    return;
  }
  if (no_lock_file(c.before)) {
    const char* what = c.before == lock_state::fifo            ? "a FIFO"
                       : c.before == lock_state::symbolic_link ? "a symbolic link"
                                                               : "a device";
    // No warning goes into a file fetched to standard error.
    EXPECT_EQ(result.err, c.to_standard_error
                              ? "ok"
                              : "vantrel: warning: " + lock + " is " + what +
                                    ", not a lock file; going on without one\n" + marks(2));
    EXPECT_EQ(folder_state("/var/lock"), before);
    return;
  }
  EXPECT_EQ(mode_during, 0644) << "other users' programs cannot read the lock";
  if (c.signal == SIGKILL) {
    // Nothing can remove it then, and it is left in the test's own folder; the next run
    // finds it stale (StaleIsTakenOver).
    char left[16];
    std::snprintf(left, sizeof left, "%10d\n", end_pid);
    EXPECT_EQ(read_file(lock), left);
    EXPECT_EQ(std::distance(fs::directory_iterator("/var/lock"), fs::directory_iterator()), 1);
    return;
  }
  if (c.replaced_during) {
    EXPECT_EQ(read_file(lock), replacement) << "another program's lock was removed";
    EXPECT_EQ(std::distance(fs::directory_iterator("/var/lock"), fs::directory_iterator()), 1);
    return;
  }
  EXPECT_FALSE(fs::exists(lock)) << "the run left its lock behind";
  EXPECT_TRUE(fs::is_empty("/var/lock")) << "the run left a file in the lock folder";
}

INSTANTIATE_TEST_SUITE_P(
    Line, UucpLock,
    ::testing::ValuesIn(std::vector<lock_case>{
        {"NoneBefore", lock_state::none},
        {"LiveRefuses", lock_state::live},
        {"LiveInFourBytesOfTextRefuses", lock_state::live_short_text},
        {"LiveInBinaryRefuses", lock_state::live_binary},
        {"LiveOfAnotherUserRefuses", lock_state::live, 0, false, true},
        {"UnreadableRefuses", lock_state::unreadable, 0, false, true},
        {"StaleIsTakenOver", lock_state::stale},
        {"StaleOfAnotherUserInASharedFolderStays", lock_state::stale, 0, false, true},
        {"FolderTheUserCannotSearchGivesNoLock", lock_state::unsearchable_folder, 0, false, true},
        {"FifoIsNoLock", lock_state::fifo},
        {"SymbolicLinkIsNoLock", lock_state::symbolic_link},
        {"SymbolicLinkIsNoLockWhereTheFolderTakesNoUnnamedFiles", lock_state::symbolic_link, 0,
         false, false, false, false, true},
        {"DeviceIsNoLock", lock_state::device},
        {"NoLockWarnsNotIntoAFileOnStandardError", lock_state::fifo, 0, false, false, false, true},
        {"ThroughALinkRefuses", lock_state::live, 0, true},
        {"ThroughALinkTakesTheDevicesLock", lock_state::stale, 0, true},
        {"InterruptRemovesIt", lock_state::none, SIGINT},
        {"TerminateRemovesIt", lock_state::stale, SIGTERM},
        {"KillLeavesItInTheTestsOwnFolder", lock_state::none, SIGKILL},
        {"KilledRunsTemporaryIsRemoved", lock_state::killed_runs_leftover},
        {"AnotherProgramsInItsPlaceStays", lock_state::none, 0, false, false, true},
        {"AnotherProgramsInItsPlaceOutlivesASignal", lock_state::none, SIGTERM, false, false, true},
    }),
    case_name());

// The lock file's text of a program that runs as PID, in the form of one program or another.
using lock_text = std::function<std::string(pid_t pid)>;

std::string right_aligned(pid_t pid) {
  const std::string text = std::to_string(pid);
  return std::string(10 - std::min<std::size_t>(text.size(), 10), ' ') + text;
}

struct format_case {
  std::string name;
  lock_text text;
  enum holder_kind { live, dead, none } holder;  // none: the text holds no pid
  bool long_ago = false;                         // the file's time an hour back
  std::string held = {};  // for a lock that names no live holder but holds the port: why
};

class LockFileOfAnotherProgram : public ::testing::TestWithParam<format_case> {};

// Lock files as other programs write them: one of a live process refuses the port, and is
// kept as it was; one of a process that has gone is taken over, and gone after the run. One
// that holds no pid holds the port while it is being written, or when its text is no pid.
TEST_P(LockFileOfAnotherProgram, IsReadAsItsProgramWroteIt) {
  const auto& c = GetParam();
  // A live lock's refusal names its program.
  if (c.holder == format_case::live) skip_unless_platform(other_processes);
  private_tmpfs locks(fs::canonical("/var/lock").string(), "1m");
  if (!locks.mounted()) GTEST_SKIP() << "no lock folder of the test's own: " << locks.reason();
  rig line;
  const std::string lock = "/var/lock/LCK.." + fs::path(line.device()).filename().string();
  const pid_t holder = c.holder == format_case::live ? getpid() : dead_pid();
  const auto written = std::chrono::system_clock::now();
  write_file(lock, c.text(holder));
  if (c.long_ago) {
    const time_t hour_ago = std::chrono::system_clock::to_time_t(written) - 3600;
    const timespec times[2] = {{hour_ago, 0}, {hour_ago, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, lock.c_str(), times, 0), 0);
  }
  const bool refused = c.holder == format_case::live || !c.held.empty();
  const std::string before = folder_state("/var/lock");
  std::string on_line;
  std::optional<std::chrono::system_clock::time_point> requested;
  auto result = line.run({"-g", "F", line.dir() / "x", line.device()},
                         [&](sim::endpoint& peer, pid_t vantrel) {
                           try {
                             on_line = peer.read(3);
                           } catch (const sim::line_closed&) {
                             return;  // refused: nothing sent
                           }
                           requested = std::chrono::system_clock::now();
                           if (!refused) {
                             EXPECT_EQ(read_file(lock), right_aligned(vantrel) + "\n");
                           }
                           peer.write(length_bytes(2) + "ok" + length_bytes(0));
                         });
  // A run that finds an empty lock only after a few seconds rightly finds it stale.
  if (c.text(holder).empty() && !c.long_ago && requested &&
      *requested - written >= std::chrono::seconds(lock_written_within_seconds)) {
    GTEST_SKIP() << "the run came too late to find the lock being written";
  }
  if (!refused) {
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, marks(2));
    EXPECT_EQ(read_file(line.dir() / "x"), "ok");
    EXPECT_TRUE(fs::is_empty("/var/lock")) << "the stale lock, or the run's, was left";
    return;
  }
  EXPECT_EQ(result.status, 2);
  const std::string reason =
      c.held.empty()
          ? "in use by " + program_of(std::to_string(holder)) + " (process " +
                std::to_string(holder) + ", its lock file " + lock + ")"
          : "in use by a process that cannot be seen (its lock file " + lock + ": " + c.held + ")";
  EXPECT_EQ(result.err, "vantrel: " + line.device() + ": " + reason + "\n");
  EXPECT_EQ(on_line, "");
  EXPECT_FALSE(fs::exists(line.dir() / "x"));
  EXPECT_EQ(folder_state("/var/lock"), before) << "another program's lock was touched";
}

const lock_text minicom = [](pid_t pid) { return right_aligned(pid) + " minicom root\n"; };
const lock_text name_without_newline = [](pid_t pid) { return std::to_string(pid) + " picocom"; };
const lock_text cr_lf = [](pid_t pid) { return right_aligned(pid) + "\r\n"; };
const lock_text spaces_before = [](pid_t pid) {
  return std::string(200, ' ') + std::to_string(pid) + "\n";
};
const lock_text binary = [](pid_t pid) {
  const int value = pid;
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
};
const lock_text empty = [](pid_t) { return std::string(); };
const lock_text no_number = [](pid_t) { return std::string("locked by kermit\n"); };

INSTANTIATE_TEST_SUITE_P(
    Line, LockFileOfAnotherProgram,
    ::testing::ValuesIn(std::vector<format_case>{
        {"MinicomLive", minicom, format_case::live},
        {"MinicomDead", minicom, format_case::dead},
        {"PidAndNameWithoutNewlineLive", name_without_newline, format_case::live},
        {"PidAndNameWithoutNewlineDead", name_without_newline, format_case::dead},
        {"CrLfLive", cr_lf, format_case::live},
        {"CrLfDead", cr_lf, format_case::dead},
        {"SpacesBeforeThePidLive", spaces_before, format_case::live},
        {"SpacesBeforeThePidDead", spaces_before, format_case::dead},
        {"BinaryLive", binary, format_case::live},
        {"BinaryDead", binary, format_case::dead},
        {"EmptyJustMade", empty, format_case::none, false, "no pid in it yet"},
        {"EmptyLongAgo", empty, format_case::none, true},
        {"TextWithoutAPid", no_number, format_case::none, false, "no pid in its text"},
    }),
    case_name());

struct naming_case {
  std::string name;
  bool unnamed_files;  // the lock folder's file system has them
};

class LockFileIsNamed : public ::testing::TestWithParam<naming_case> {};

// The run's lock gets its name once it is written whole. Where the file system has files
// without a name, it is written as one, and has no name before the lock's: a kill leaves
// nothing of it. Elsewhere its temporary name holds the run's pid, for a later run to tell
// (TemporariesOfDeadRunsAreRemoved).
TEST_P(LockFileIsNamed, OnlyOnceItIsWritten) {
  const auto& c = GetParam();
  if (c.unnamed_files) skip_unless_platform(unnamed_files);
  private_tmpfs locks(fs::canonical("/var/lock").string(), "1m");
  if (!locks.mounted()) GTEST_SKIP() << "no lock folder of the test's own: " << locks.reason();
  rig line;
  const std::string lock_name = "LCK.." + fs::path(line.device()).filename().string();
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, "/var/lock", IN_CREATE | IN_MOVED_TO), 0);
  run_options options;
  if (!c.unnamed_files) {
    options.environment = {preload(VANTREL_NO_UNNAMED_FILES)};
  }
  pid_t run = 0;
  auto result = line.run(
      {"-g", "F", line.dir() / "x", line.device()},
      [&](sim::endpoint& peer, pid_t vantrel) {
        run = vantrel;
        peer.read(3);
        peer.write(length_bytes(0));
      },
      options);
  EXPECT_EQ(result.status, 0) << result.err;
  std::vector<std::string> named;
  alignas(inotify_event) char events[8192];
  for (ssize_t n; (n = read(watch, events, sizeof events)) > 0;) {
    for (char* at = events; at < events + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      named.emplace_back(event->name);
      at += sizeof(inotify_event) + event->len;
    }
  }
  close(watch);
  const auto lock = std::find(named.begin(), named.end(), lock_name);
  ASSERT_NE(lock, named.end());
  const std::vector<std::string> before(named.begin(), lock);
  if (c.unnamed_files) {
    EXPECT_EQ(before, std::vector<std::string>{}) << "the lock had a name before its own";
  } else {
    ASSERT_EQ(before.size(), 1u);
    EXPECT_TRUE(before[0].starts_with(lock_temporary_prefix(run))) << before[0];
  }
  // Its removal moves it aside first, under a name of the same kind.
  for (auto name = lock + 1; name != named.end(); ++name) {
    EXPECT_TRUE(name->starts_with(lock_temporary_prefix(run))) << *name;
  }
  EXPECT_TRUE(fs::is_empty("/var/lock")) << "the run left a file in the lock folder";
}

INSTANTIATE_TEST_SUITE_P(Line, LockFileIsNamed,
                         ::testing::ValuesIn(std::vector<naming_case>{
                             {"WithoutANameBefore", true},
                             {"ByATemporaryNameWithItsPid", false},
                         }),
                         case_name());

struct plain_device_case {
  std::string name;
  std::vector<std::string> args;  // "DIR/" prefixes a path in the test's folder
  int status;
  std::string err;
};

class PlainCharacterDevice : public ::testing::TestWithParam<plain_device_case> {};

// A null device of the test's own, so that no other test or program shares it.
TEST_P(PlainCharacterDevice, IsUsedAsItIs) {
  temp_dir dir;
  write_file(dir / "empty", "");
  write_file(dir / "some", "abc");
  const std::string null = dir / "null";
  if (mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    GTEST_SKIP() << "cannot make a device node here (" << std::strerror(errno)
                 << "); the case needs a null device of its own";
  }
  std::vector<std::string> args;
  for (const auto& arg : GetParam().args) {
    args.push_back(arg == "NULL" ? null : arg.starts_with("DIR/") ? dir / arg.substr(4) : arg);
  }
  rig unused;
  auto result = unused.run(args);
  EXPECT_EQ(result.status, GetParam().status);
  std::string err = GetParam().err;
  if (auto at = err.find("NULL"); at != std::string::npos) err.replace(at, 4, null);
  EXPECT_EQ(result.err, err);
}

INSTANTIATE_TEST_SUITE_P(
    Line, PlainCharacterDevice,
    ::testing::ValuesIn(std::vector<plain_device_case>{
        {"FetchFromNullEndsAtOnce",
         {"-g", "N", "DIR/x", "NULL"},
         3,
         "vantrel: NULL: end of input after 0 bytes of the file" + restart_hint + "\n"},
        {"SendEmptyFileToNull", {"-p", "DIR/empty", "E", "NULL"}, 0, "\n"},
        {"SendToNullGetsNoReadyByte",
         {"-p", "DIR/some", "S", "NULL"},
         3,
         "vantrel: NULL: end of input after 0 of 3 bytes sent" + restart_hint + "\n"},
    }),
    case_name());

}  // namespace
}  // namespace vantrel::test

namespace vantrel::test {
namespace {

// Flags of PID's descriptors that are open on DEVICE, from /proc.
std::vector<long> device_descriptor_flags(pid_t pid, const std::string& device) {
  std::vector<long> flags;
  std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(fds)) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error) != device) continue;
    std::string info =
        read_file("/proc/" + std::to_string(pid) + "/fdinfo/" + entry.path().filename().string());
    std::size_t at = info.find("flags:");
    if (at != std::string::npos) flags.push_back(std::stol(info.substr(at + 6), nullptr, 8));
  }
  return flags;
}

TEST(Line, DescriptorsCloseOnExecAndNeverBlock) {
  rig line;
  std::vector<long> flags;
  auto result = line.run({"-g", "N", line.dir() / "x", line.device()},
                         [&](sim::endpoint& peer, pid_t vantrel) {
                           peer.read(3);
                           flags = device_descriptor_flags(vantrel, line.device());
                           peer.write(length_bytes(0));
                         });
  EXPECT_EQ(result.status, 0) << result.err;
  ASSERT_EQ(flags.size(), 2u) << "one descriptor to read, one to write";
  EXPECT_EQ((flags[0] & O_ACCMODE) + (flags[1] & O_ACCMODE), O_RDONLY + O_WRONLY);
  for (long f : flags) {
    EXPECT_NE(f & O_NONBLOCK, 0) << "a held line could hold a call beyond the time-out";
    EXPECT_NE(f & O_CLOEXEC, 0);
  }
}

TEST(Line, NeverBecomesTheControllingTerminal) {
  rig line;
  std::string stat;
  auto result = line.run({"-g", "N", line.dir() / "x", line.device()},
                         [&](sim::endpoint& peer, pid_t vantrel) {
                           peer.read(3);
                           stat = read_file("/proc/" + std::to_string(vantrel) + "/stat");
                           peer.write(length_bytes(0));
                         },
                         {.own_session = true});
  EXPECT_EQ(result.status, 0) << result.err;
  // Field 7, after the parenthesised command name, is the controlling terminal.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string state, parent, group, session, tty;
  fields >> state >> parent >> group >> session >> tty;
  EXPECT_EQ(tty, "0");
}

struct own_terminal_case {
  std::string name;
  std::string mode;    // "-g" or "-p"
  std::string device;  // the device argument; "DEV" stands for the line
  // Where the line is the run's terminal: its controlling terminal, or a standard descriptor.
  bool controlling = false, in = false, out = false, err = false;
};

class OwnTerminal : public ::testing::TestWithParam<own_terminal_case> {};

// The user's own terminal is no line to the Portfolio: the run refuses it before it sets
// anything up or sends anything on it, and the terminal keeps its settings.
TEST_P(OwnTerminal, IsRefusedUntouched) {
  const auto& c = GetParam();
  rig line(false);
  write_file(line.dir() / "source", "data");
  const std::string device = c.device == "DEV" ? line.device() : c.device;
  run_options options;
  if (c.controlling) {
    options.own_session = true;
    options.terminal = line.device();
  }
  if (c.in) options.in = line.device();
  if (c.out) options.out = line.device();
  if (c.err) options.err = line.device();
  std::string on_line = "unset";
  // Were the line taken, the run would end by its time-out.
  auto result = line.run({"-t", "5", c.mode, c.mode == "-g" ? "N" : line.dir() / "source",
                          c.mode == "-g" ? line.dir() / "dest" : "N", device},
                         silent_peer(on_line), options);
  const std::string message =
      "vantrel: " + device + ": is this terminal; give the Portfolio's serial port\n";
  EXPECT_EQ(result.status, 2);
  // A cooked terminal shows a newline as a carriage return and a line feed.
  auto shown = [](std::string text) {
    for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2) {
      text.insert(at, "\r");
    }
    return text;
  };
  EXPECT_EQ(on_line, shown((c.out ? banner : "") + (c.err ? message : "")));
  if (!c.out) {
    EXPECT_EQ(result.out, banner);
  }
  if (!c.err) {
    EXPECT_EQ(result.err, message);
  }
  EXPECT_FALSE(std::filesystem::exists(line.dir() / "dest"));
  ASSERT_TRUE(result.settings_before && result.settings_after);
  EXPECT_TRUE(result.settings_before->c_lflag & ICANON);
  EXPECT_TRUE(same_settings(*result.settings_before, *result.settings_after));
  EXPECT_FALSE(result.claimed_after);
}

INSTANTIATE_TEST_SUITE_P(
    Line, OwnTerminal,
    ::testing::ValuesIn(std::vector<own_terminal_case>{
        {.name = "ControllingTerminal", .mode = "-g", .device = "DEV", .controlling = true},
        {.name = "ControllingTerminalAsDevTty",
         .mode = "-g",
         .device = "/dev/tty",
         .controlling = true},
        {.name = "ControllingTerminalToSend", .mode = "-p", .device = "DEV", .controlling = true},
        {.name = "StandardInput", .mode = "-g", .device = "DEV", .in = true},
        {.name = "StandardInputByAnotherName", .mode = "-p", .device = "/dev/stdin", .in = true},
        {.name = "StandardOutput", .mode = "-g", .device = "DEV", .out = true},
        {.name = "StandardError", .mode = "-p", .device = "DEV", .err = true},
    }),
    case_name());

TEST(Line, FailedRunRestoresTheLineToo) {
  rig line(false);
  auto result = line.run({"-g", "N", "/dev/full", line.device()}, [&](sim::endpoint& peer, pid_t) {
    peer.read(3);
    peer.write(length_bytes(1) + "x" + length_bytes(0));
  });
  EXPECT_EQ(result.status, 4);
  ASSERT_TRUE(result.settings_before && result.settings_after);
  EXPECT_TRUE(result.settings_before->c_lflag & ICANON);
  EXPECT_TRUE(same_settings(*result.settings_before, *result.settings_after));
}

}  // namespace
}  // namespace vantrel::test

namespace vantrel::test {
namespace {

TEST(Line, ClosedConsoleDescriptorsKeepTextOffTheLine) {
  // With standard output and error closed, the device would get their descriptors.
  sim::pseudo_terminal line;
  temp_dir dir;
  std::string request, extra;
  auto end = sim::run_session(
      line, {VANTREL_BINARY, "-g", "N", dir / "x", line.device()}, {.out = "", .err = ""},
      [&](sim::endpoint& peer, pid_t) {
        request = peer.read(3);
        peer.write(std::string("\x01\x00z\x00\x00", 5));
        extra = peer.read_until_closed();
      },
      std::chrono::seconds(60));
  EXPECT_EQ(end.program.status, 0);
  EXPECT_EQ(request, "g\x01N");
  EXPECT_EQ(extra, "") << "console text went on the line";
  EXPECT_EQ(read_file(dir / "x"), "z");
}

TEST(Line, PortClaimedByAnotherProgramIsRefusedAndItsClaimKept) {
  skip_unless_platform(exclusive_query);
  rig line;
  int other = open(line.device().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(ioctl(other, TIOCEXCL), 0);
  std::string on_line;
  auto result = line.run({"-g", "N", line.dir() / "x", line.device()}, silent_peer(on_line));
  int claimed = 0;
  ioctl(other, TIOCGEXCL, &claimed);
  close(other);
  EXPECT_EQ(result.status, 2);
  // Neither its flock nor its lock file is held: only the claim stands in the way.
  EXPECT_EQ(result.err, "vantrel: " + line.device() + ": " + unheld_claim_of(getpid()) + "\n");
  EXPECT_EQ(on_line, "");
  EXPECT_NE(claimed, 0) << "vantrel cleared another program's claim";
}

// How the claim on the port came to stay.
enum class claim_left {
  by_a_killed_run,        // and nothing else
  with_a_flock,           // and a program, picocom, holds the port's flock since
  with_a_record_lock,     // and a program, cu, holds a record lock (fcntl) on the port since
  with_a_live_lock_file,  // and this test's live lock file stands for the port since
};

struct claim_case {
  std::string name;
  claim_left how;
  bool clear = false;          // --clear-claim
  bool as_other_user = false;  // the run as user nobody, who sees none of root's programs
};

class ClaimLeftOnThePort : public ::testing::TestWithParam<claim_case> {};

// Whether the terminal DEVICE is claimed for exclusive use, as a new open of it shows.
bool claimed_now(const std::string& device) {
  const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == EBUSY;
  const bool claimed = exclusive(fd);
  close(fd);
  return claimed;
}

// A run killed on a port that another program keeps open (a getty, here) leaves its claim
// for exclusive use there, with no lock held for it. A later run is told so, by whom the
// port is open and that the claim ends when they close it; as root it clears such a claim
// when asked to, and only then: the run claims the port itself while it runs, and the port
// is unclaimed after it, as clearing was asked for. A claim that a program holds a lock for
// is never cleared.
TEST_P(ClaimLeftOnThePort, IsExplainedAndClearedOnlyWhenAsked) {
  skip_unless_platform(exclusive_query);
  skip_unless_platform(other_processes);
  const auto& c = GetParam();
  if ((c.clear || c.as_other_user || c.how == claim_left::with_a_flock ||
       c.how == claim_left::with_a_record_lock) &&
      geteuid() != 0) {
    GTEST_SKIP() << "needs root";
  }
  private_tmpfs locks(fs::canonical("/var/lock").string(), "1m");
  if (!locks.mounted()) GTEST_SKIP() << "no lock folder of the test's own: " << locks.reason();
  rig line;
  int ready[2], done[2];
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(done, O_CLOEXEC), 0);
  std::vector<pid_t> children;
  // Each child has the port open from here on, until the test closes its end of DONE.
  const auto child = [&](const std::string& program, held_with how) {
    const pid_t made = child_on_the_port(program, line.device(), how, ready[1], done);
    ASSERT_GT(made, 0);
    children.push_back(made);
    char held = 0;
    ASSERT_EQ(read(ready[0], &held, 1), 1);
    ASSERT_EQ(held, 'y');
  };
  child("agetty", held_with::opening);
  auto killed = line.run({"-g", "N", line.dir() / "x", line.device()},
                         [&](sim::endpoint& peer, pid_t vantrel) {
                           peer.read(3);
                           kill(vantrel, SIGKILL);
                           peer.read_until_closed();
                         });
  ASSERT_EQ(killed.signal, SIGKILL);
  ASSERT_TRUE(claimed_now(line.device())) << "the killed run left no claim";
  // The rig's own descriptor is closed by now: the getty alone keeps the port open.
  const pid_t getty = children.front();
  const std::string lock = "/var/lock/LCK.." + fs::path(line.device()).filename().string();
  if (c.how == claim_left::with_a_flock) child("picocom", held_with::flock);
  if (c.how == claim_left::with_a_record_lock) child("cu", held_with::record_lock);
  if (c.how == claim_left::with_a_live_lock_file) write_file(lock, right_aligned(getpid()) + "\n");
  run_options options;
  if (c.as_other_user) {
    ASSERT_EQ(chmod("/var/lock", 01777), 0);
    ASSERT_EQ(chmod(line.device().c_str(), 0666), 0);
    ASSERT_EQ(chmod(line.dir().path().c_str(), 0777), 0);
    options.as_user = 65534;
  }
  std::vector<std::string> args = {"-g", "F", line.dir() / "x", line.device()};
  if (c.clear) args.insert(args.begin(), "--clear-claim");
  std::string on_line, extra;
  bool held_during = false;
  auto result = line.run(
      args,
      [&](sim::endpoint& peer, pid_t) {
        try {
          on_line = peer.read(3);
        } catch (const sim::line_closed&) {
          return;  // refused: nothing sent
        }
        held_during = claimed_now(line.device());
        peer.write(length_bytes(2) + "ok" + length_bytes(0));
        extra = peer.read_until_closed();
      },
      options);
  const bool claimed_after = claimed_now(line.device());
  // Root's programs are hidden from another user.
  const std::string unheld = unheld_claim_of(c.as_other_user ? 0 : getty);
  close(done[1]);
  close(done[0]);
  close(ready[0]);
  close(ready[1]);
  for (const pid_t each : children) waitpid(each, nullptr, 0);
  if (result.err.starts_with("setpriv")) GTEST_SKIP() << result.err;
  if (c.how == claim_left::by_a_killed_run && c.clear && !c.as_other_user) {
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "vantrel: warning: " + line.device() +
                              ": clearing its claim for exclusive use, which no program held a "
                              "lock for\n" +
                              marks(2));
    EXPECT_EQ(read_file(line.dir() / "x"), "ok");
    EXPECT_EQ(extra, "");
    EXPECT_TRUE(held_during) << "the run did not claim the port while it ran";
    EXPECT_FALSE(claimed_after) << "the port is left claimed";
    EXPECT_TRUE(fs::is_empty("/var/lock")) << "the run left a lock behind";
    return;
  }
  EXPECT_EQ(result.status, 2);
  std::string reason;
  if (c.clear && c.as_other_user) {
    reason = "only root may clear a claim for exclusive use (--clear-claim)";
  } else if (c.how == claim_left::by_a_killed_run) {
    reason = unheld;
  } else if (c.how == claim_left::with_a_flock) {
    // Another user sees that the flock is held, not by whom.
    reason = c.as_other_user
                 ? "in use by another program"
                 : "in use by picocom (process " + std::to_string(children.back()) + ")";
  } else if (c.how == claim_left::with_a_record_lock) {
    reason = c.as_other_user ? "in use by another program"
                             : "in use by cu (process " + std::to_string(children.back()) + ")";
  } else {
    reason = "in use by vantrel_tests (process " + std::to_string(getpid()) + ", its lock file " +
             lock + ")";
  }
  EXPECT_EQ(result.err, "vantrel: " + line.device() + ": " + reason + "\n");
  EXPECT_EQ(on_line, "");
  EXPECT_FALSE(fs::exists(line.dir() / "x"));
  EXPECT_TRUE(claimed_after) << "the claim was cleared";
}

INSTANTIATE_TEST_SUITE_P(
    Line, ClaimLeftOnThePort,
    ::testing::ValuesIn(std::vector<claim_case>{
        {"ByAKilledRunIsExplained", claim_left::by_a_killed_run},
        {"ByAKilledRunIsExplainedToAnotherUser", claim_left::by_a_killed_run, false, true},
        {"ByAKilledRunIsClearedByRootWhenAsked", claim_left::by_a_killed_run, true},
        {"ByAKilledRunIsNotClearedForAnotherUser", claim_left::by_a_killed_run, true, true},
        {"WithAFlockIsNeverCleared", claim_left::with_a_flock, true},
        {"WithAFlockIsInUseForAnotherUser", claim_left::with_a_flock, false, true},
        {"WithALiveLockFileIsNeverCleared", claim_left::with_a_live_lock_file, true},
        {"WithARecordLockIsNeverCleared", claim_left::with_a_record_lock, true},
        {"WithARecordLockIsInUseForAnotherUser", claim_left::with_a_record_lock, false, true},
    }),
    case_name());

TEST(Line, SignalIgnoredOnEntryStaysIgnored) {
  rig line;
  auto result = line.run({"-g", "N", line.dir() / "x", line.device()},
                         [&](sim::endpoint& peer, pid_t vantrel) {
                           peer.read(3);
                           kill(vantrel, SIGHUP);
                           peer.write(length_bytes(2) + "ok" + length_bytes(0));
                         },
                         {.ignored = {SIGHUP}});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read_file(line.dir() / "x"), "ok");
}

}  // namespace
}  // namespace vantrel::test
