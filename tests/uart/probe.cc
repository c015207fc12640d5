// Runs in the test machine: starts one vantrel run on a serial port and reports what the port
// went through, one "vantrel-uart: KEY VALUE" line per observation, on standard output.
//
//   vantrel-uart-probe --device DEV [--check FILE] [--limit SECONDS] [--block-timer-signal]
//                      [--low-latency] [--signal NUMBER] [--terminal] -- PROGRAM ARG...
//
// Reported: the port's settings before the run, during it (the first change seen) and after
// it; whether another user could open the port before, during and after; the driver's
// low_latency flag before, during (once the port is claimed) and after; the program's exit
// status, run time and console text; and the size and checksum of FILE. --low-latency sets
// the flag before the run; --signal sends the program signal NUMBER once it has claimed the
// port; --terminal gives the program, as its standard error, a pseudo-terminal of 200
// columns (not its controlling terminal), whose text is the console text reported.
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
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
    if (i + 1 >= argc) return std::nullopt;
    if (arg == "--signal") {
      options.signal = std::stoi(argv[++i]);
    } else if (arg == "--device") {
      options.device = argv[++i];
    } else if (arg == "--check") {
      options.check = argv[++i];
    } else if (arg == "--limit") {
      options.limit_seconds = std::stoi(argv[++i]);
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
  report("open-during", open_during);
  // The flag is set with the line's settings, before the claim.
  report("low-latency-during",
         open_during == "EBUSY" ? low_latency_of(options.device) : std::string("not-seen"));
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
                 "[--block-timer-signal] [--low-latency] [--signal N] [--terminal] -- "
                 "PROGRAM ARG...\n");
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
