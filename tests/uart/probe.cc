// Runs in the test machine: starts one vantrel run on a serial port and reports what the port
// went through, one "vantrel-uart: KEY VALUE" line per observation, on standard output.
//
//   vantrel-uart-probe --device DEV [--check FILE] [--limit SECONDS] [--block-timer-signal]
//                      [--low-latency] [--latency-timer FILE] [--mid-transfer]
//                      [--signal NUMBER] [--terminal] [--user UID] -- PROGRAM ARG...
//
// Reported: the port's settings before the run, during it (the first change seen) and after
// it; whether another user could open the port before, during and after; the driver's
// low_latency flag, the port's UUCP lock file and whether its device is flock()ed, before,
// during (once the port is claimed) and after; the program's exit status, run time and
// console text; and the size and checksum of FILE. --low-latency sets the flag before the
// run; --latency-timer reports the driver's latency timer from its sysfs FILE when the flag
// is; --mid-transfer reports the flag and the timer once more when the program's first
// progress mark shows, a block on its way; --signal sends the program signal NUMBER once it
// has claimed the port (after that mark, with --mid-transfer); --terminal gives the program,
// as its standard error, a pseudo-terminal of 200 columns (not its controlling terminal),
// whose text is the console text reported; --user runs the program as user and group UID.
//
// Each report has left the console before the probe goes on, so that what QEMU traces of the
// machine's devices comes in order with the reports.
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <linux/serial.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "uart/checksum.h"

namespace {

using clock_type = std::chrono::steady_clock;

// The user that the exclusive-use check opens the port as.
constexpr uid_t other_user = 65534;

void report(const std::string& key, const std::string& value) {
  std::printf("vantrel-uart: %s %s\n", key.c_str(), value.c_str());
  std::fflush(stdout);
  tcdrain(STDOUT_FILENO);
}

// Every byte that is not plain printable ASCII as \xHH, so that a report stays one line.
std::string escaped(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

// As "stty -g" prints them: the four flag words, then every control character, in hex.
std::string settings_text(const termios& t) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%x:%x:%x:%x", t.c_iflag, t.c_oflag, t.c_cflag, t.c_lflag);
  std::string text = buffer;
  for (cc_t c : t.c_cc) {
    std::snprintf(buffer, sizeof buffer, ":%x", c);
    text += buffer;
  }
  return text;
}

bool same_settings(const termios& a, const termios& b) {
  return settings_text(a) == settings_text(b);
}

std::optional<termios> settings_of(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return std::nullopt;
  return t;
}

std::optional<termios> settings_of(const std::string& device) {
  int fd = ::open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  auto settings = settings_of(fd);
  ::close(fd);
  return settings;
}

std::string settings_report(const std::optional<termios>& t) {
  return t ? settings_text(*t) : std::string("none");
}

// "on" or "off" as FD's serial driver has its low_latency flag, or "unsupported".
std::string low_latency_of(int fd) {
  serial_struct serial{};
  if (ioctl(fd, TIOCGSERIAL, &serial) != 0) return "unsupported";
  return (serial.flags & ASYNC_LOW_LATENCY) != 0 ? "on" : "off";
}

std::string low_latency_of(const std::string& device) {
  int fd = ::open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return "none";
  auto flag = low_latency_of(fd);
  ::close(fd);
  return flag;
}

// The driver's latency timer, in ms, from its sysfs FILE; "none" when it cannot be read.
std::string latency_timer_of(const std::string& file) {
  std::ifstream in(file);
  int value = 0;
  return in >> value ? std::to_string(value) : std::string("none");
}

// The UUCP lock file of DEVICE, as the run would name it: "none", "run" when it holds the
// pid RUN, else what it holds.
std::string lock_of(const std::string& device, pid_t run) {
  char real[PATH_MAX];
  if (realpath(device.c_str(), real) == nullptr) return "unresolved";
  std::string name = real;
  name = "/var/lock/LCK.." + name.substr(name.rfind('/') + 1);
  std::ifstream in(name);
  if (!in) return "none";
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  try {
    if (run > 0 && std::stol(text) == run) return "run";
  } catch (const std::exception&) {
  }
  return "holds:" + escaped(text);
}

// "held" when another open of DEVICE cannot flock() it, "free" when it can.
std::string flock_of(const std::string& device) {
  int fd = ::open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::string("open: ") + std::strerror(errno);
  std::string state = "free";
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    state = errno == EWOULDBLOCK ? "held" : std::strerror(errno);
  }
  ::close(fd);
  return state;
}

bool set_low_latency(int fd) {
  serial_struct serial{};
  if (ioctl(fd, TIOCGSERIAL, &serial) != 0) return false;
  serial.flags |= ASYNC_LOW_LATENCY;
  return ioctl(fd, TIOCSSERIAL, &serial) == 0;
}

// "ok" when another user can open DEVICE, else the error's name.
std::string other_user_open(const std::string& device) {
  pid_t child = fork();
  if (child == 0) {
    if (setgid(other_user) != 0 || setuid(other_user) != 0) _exit(100);
    int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) _exit(0);
    _exit(errno == EBUSY ? 1 : errno == EACCES ? 2 : 3);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return "failed";
  switch (WEXITSTATUS(status)) {
    case 0:
      return "ok";
    case 1:
      return "EBUSY";
    case 2:
      return "EACCES";
    default:
      return "error";
  }
}

std::string file_contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct probe_options {
  std::string device;
  std::string check;
  int limit_seconds = 60;
  bool block_timer_signal = false;  // the program starts with SIGRTMIN blocked
  bool low_latency = false;         // the port's low_latency flag is set before the run
  int signal = 0;                   // sent once the program has claimed the port
  bool terminal = false;            // standard error is a pseudo-terminal
  std::string latency_timer;        // the driver's latency timer in sysfs
  bool mid_transfer = false;        // the flag and timer once the first block is on its way
  uid_t user = 0;                   // the program runs as this user and group
  std::vector<char*> argv;
};

std::optional<probe_options> parse(int argc, char** argv) {
  probe_options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--") {
      for (++i; i < argc; ++i) options.argv.push_back(argv[i]);
      break;
    }
    if (arg == "--block-timer-signal") {
      options.block_timer_signal = true;
      continue;
    }
    if (arg == "--low-latency") {
      options.low_latency = true;
      continue;
    }
    if (arg == "--terminal") {
      options.terminal = true;
      continue;
    }
    if (arg == "--mid-transfer") {
      options.mid_transfer = true;
      continue;
    }
    if (i + 1 >= argc) return std::nullopt;
    if (arg == "--signal") {
      options.signal = std::stoi(argv[++i]);
    } else if (arg == "--device") {
      options.device = argv[++i];
    } else if (arg == "--check") {
      options.check = argv[++i];
    } else if (arg == "--limit") {
      options.limit_seconds = std::stoi(argv[++i]);
    } else if (arg == "--latency-timer") {
      options.latency_timer = argv[++i];
    } else if (arg == "--user") {
      options.user = static_cast<uid_t>(std::stoul(argv[++i]));
    } else {
      return std::nullopt;
    }
  }
  if (options.device.empty() || options.argv.empty()) return std::nullopt;
  options.argv.push_back(nullptr);
  return options;
}

// The pseudo-terminal that --terminal gives the program: the master is read here, while
// the program writes to the slave, until the program has ended and the master holds nothing.
class terminal {
 public:
  terminal() = default;
  terminal(const terminal&) = delete;
  terminal& operator=(const terminal&) = delete;
  ~terminal() {
    finish();
    if (master_ >= 0) ::close(master_);
  }

  // Opens the pair, or says why it cannot.
  std::string open() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) return std::string("posix_openpt: ") + std::strerror(errno);
    if (grantpt(master_) != 0 || unlockpt(master_) != 0) {
      return std::string("grantpt: ") + std::strerror(errno);
    }
    const char* name = ptsname(master_);
    if (name == nullptr) return std::string("ptsname: ") + std::strerror(errno);
    // Not the program's controlling terminal, and only its standard error once it runs.
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) return std::string(name) + ": " + std::strerror(errno);
    // What the program writes comes out as it is: no newline made "\r\n".
    termios raw{};
    if (tcgetattr(slave_, &raw) != 0) return std::string("tcgetattr: ") + std::strerror(errno);
    cfmakeraw(&raw);
    if (tcsetattr(slave_, TCSANOW, &raw) != 0) {
      return std::string("tcsetattr: ") + std::strerror(errno);
    }
    // Wide, so that no status line is cut.
    winsize size{.ws_row = 50, .ws_col = 200, .ws_xpixel = 0, .ws_ypixel = 0};
    if (ioctl(master_, TIOCSWINSZ, &size) != 0) {
      return std::string("TIOCSWINSZ: ") + std::strerror(errno);
    }
    reader_ = std::thread([this] { read_master(); });
    return "";
  }

  int slave() const { return slave_; }

  // Once the program has started: the slave is the program's alone, so that the master
  // reads as ended once the program has closed it.
  void started() {
    if (slave_ >= 0) ::close(slave_);
    slave_ = -1;
  }

  // Once the program has ended: everything it wrote.
  std::string finish() {
    ended_ = true;
    if (reader_.joinable()) reader_.join();
    if (slave_ >= 0) ::close(slave_);
    slave_ = -1;
    return text_;
  }

 private:
  void read_master() {
    char buffer[4096];
    for (;;) {
      pollfd ready{master_, POLLIN, 0};
      int polled = poll(&ready, 1, 50);
      if (polled < 0 && errno == EINTR) continue;
      if (polled < 0) break;
      // Nothing left once the program has ended: a descriptor it passed on may still hold
      // the slave open, and is not waited for.
      if (polled == 0) {
        if (ended_) break;
        continue;
      }
      ssize_t got = ::read(master_, buffer, sizeof buffer);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // EIO: every descriptor of the slave is closed and its text all read.
      if (got <= 0) break;
      text_.append(buffer, static_cast<std::size_t>(got));
    }
  }

  int master_ = -1;
  int slave_ = -1;
  std::atomic<bool> ended_ = false;
  std::string text_;  // the reader's until it is joined
  std::thread reader_;
};

// STDERR_TERMINAL: the descriptor to give the program as its standard error instead of a
// file; -1: none.
pid_t start(const probe_options& options, int stderr_terminal) {
  pid_t child = fork();
  if (child == 0) {
    int out = ::open("/tmp/probe.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = stderr_terminal >= 0 ? stderr_terminal
                                   : ::open("/tmp/probe.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
    if (options.user != 0 &&
        (setgroups(0, nullptr) != 0 || setgid(options.user) != 0 || setuid(options.user) != 0)) {
      _exit(125);
    }
    if (options.block_timer_signal) {
      sigset_t blocked;
      sigemptyset(&blocked);
      sigaddset(&blocked, SIGRTMIN);
      sigprocmask(SIG_BLOCK, &blocked, nullptr);
    }
    execv(options.argv[0], options.argv.data());
    _exit(127);
  }
  return child;
}

// Waits for the program's first progress mark on its standard error (a file): a block is on
// its way. False when the program ends or LIMIT passes first.
bool wait_for_mark(pid_t child, clock_type::time_point limit, std::optional<int>& status) {
  while (!status && clock_type::now() < limit) {
    if (file_contents("/tmp/probe.err").find('+') != std::string::npos) return true;
    int wait_status = 0;
    if (waitpid(child, &wait_status, WNOHANG) == child) status = wait_status;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Watches the run from a descriptor of the probe's own, opened before it: the first change of
// settings is the run's set-up. The descriptor is closed as soon as that is seen, so that the
// run's own close is the port's last.
void watch_run(const probe_options& options, int watch, const termios& before, pid_t child,
               clock_type::time_point limit, std::optional<int>& status) {
  std::optional<termios> during;
  while (!status && clock_type::now() < limit) {
    int wait_status = 0;
    if (waitpid(child, &wait_status, WNOHANG) == child) {
      status = wait_status;
      break;
    }
    auto now = settings_of(watch);
    if (now && !same_settings(*now, before)) {
      during = now;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::close(watch);
  report("during", settings_report(during));
  if (!during) {
    report("open-during", "not-seen");
    report("low-latency-during", "not-seen");
    if (!options.latency_timer.empty()) report("latency-timer-during", "not-seen");
    report("lock-during", "not-seen");
    report("flock-during", "not-seen");
    if (options.mid_transfer) report("low-latency-mid", "not-seen");
    return;
  }
  // The port is claimed just after the set-up: try until the claim shows, for a while.
  std::string open_during = "ok";
  auto give_up = clock_type::now() + std::chrono::seconds(3);
  while (!status && clock_type::now() < give_up) {
    open_during = other_user_open(options.device);
    if (open_during != "ok") break;
    int wait_status = 0;
    if (waitpid(child, &wait_status, WNOHANG) == child) status = wait_status;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // All read before the claim is told: a Portfolio that waits for it cannot end the run first.
  // The flag is set with the line's settings, and the locks taken, before the claim.
  const bool claimed = open_during == "EBUSY";
  const std::string flag = claimed ? low_latency_of(options.device) : "not-seen";
  const std::string timer =
      claimed ? latency_timer_of(options.latency_timer) : std::string("not-seen");
  const std::string lock = claimed ? lock_of(options.device, child) : "not-seen";
  const std::string locked = claimed ? flock_of(options.device) : "not-seen";
  report("low-latency-during", flag);
  if (!options.latency_timer.empty()) report("latency-timer-during", timer);
  report("lock-during", lock);
  report("flock-during", locked);
  report("open-during", open_during);
  if (options.mid_transfer) {
    // Both read before either is told: the Portfolio waits for low-latency-mid alone.
    const bool marked = claimed && wait_for_mark(child, limit, status);
    const std::string flag_mid = marked ? low_latency_of(options.device) : "not-seen";
    const std::string timer_mid =
        marked ? latency_timer_of(options.latency_timer) : std::string("not-seen");
    if (!options.latency_timer.empty()) report("latency-timer-mid", timer_mid);
    report("low-latency-mid", flag_mid);
  }
  if (options.signal != 0 && !status) kill(child, options.signal);
}

std::string status_text(int wait_status) {
  if (WIFEXITED(wait_status)) return std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) return "signal-" + std::to_string(WTERMSIG(wait_status));
  return "unknown";
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: vantrel-uart-probe --device DEV [--check FILE] [--limit S] "
                 "[--block-timer-signal] [--low-latency] [--latency-timer FILE] "
                 "[--mid-transfer] [--signal N] [--terminal] [--user UID] -- PROGRAM ARG...\n");
    return 2;
  }
  // Any user may open the port, so that only the run's claim can keep one out.
  chmod(options->device.c_str(), 0666);

  int watch = ::open(options->device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (watch >= 0 && options->low_latency && !set_low_latency(watch)) {
    report("low-latency-set", std::strerror(errno));
  }
  auto before = watch < 0 ? std::nullopt : settings_of(watch);
  report("before", settings_report(before));
  if (!before) return 1;
  report("low-latency-before", low_latency_of(watch));
  if (!options->latency_timer.empty()) {
    report("latency-timer-before", latency_timer_of(options->latency_timer));
  }
  report("lock-before", lock_of(options->device, 0));
  report("flock-before", flock_of(options->device));
  report("open-before", other_user_open(options->device));

  auto started = clock_type::now();
  auto limit = started + std::chrono::seconds(options->limit_seconds);
  terminal err_terminal;
  if (options->terminal) {
    std::string error = err_terminal.open();
    if (!error.empty()) {
      report("terminal", escaped(error));
      return 1;
    }
  }
  pid_t child = start(*options, options->terminal ? err_terminal.slave() : -1);
  err_terminal.started();
  std::optional<int> status;
  watch_run(*options, watch, *before, child, limit, status);

  while (!status) {
    int wait_status = 0;
    if (waitpid(child, &wait_status, WNOHANG) == child) {
      status = wait_status;
    } else if (clock_type::now() >= limit) {
      kill(child, SIGKILL);
      waitpid(child, &wait_status, 0);
      report("killed", "after-limit");
      status = wait_status;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - started);

  report("after", settings_report(settings_of(options->device)));
  report("low-latency-after", low_latency_of(options->device));
  if (!options->latency_timer.empty()) {
    report("latency-timer-after", latency_timer_of(options->latency_timer));
  }
  report("lock-after", lock_of(options->device, 0));
  report("flock-after", flock_of(options->device));
  report("open-after", other_user_open(options->device));
  report("status", status_text(*status));
  report("elapsed-ms", std::to_string(elapsed.count()));
  report("stdout", escaped(file_contents("/tmp/probe.out")));
  report("stderr",
         escaped(options->terminal ? err_terminal.finish() : file_contents("/tmp/probe.err")));
  if (!options->check.empty()) {
    struct stat st {};
    if (stat(options->check.c_str(), &st) != 0) {
      report("file", "missing");
    } else {
      std::string content = file_contents(options->check);
      report("file", std::to_string(content.size()) + " " + vantrel::uart::checksum_text(content));
    }
  }
  report("end", "");
  return 0;
}
