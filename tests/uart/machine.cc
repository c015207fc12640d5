/*
 * Boots a small Linux system in QEMU to run a test's script, and turns its console output into
 * reports that the test can wait for. A search first finds the emulator, kernel, modules and
 * busybox, or says what is missing. The constructor packs them with the script into an initial
 * file system, starts QEMU with its output on a pipe, and leaves a thread reading that pipe. The
 * thread fills the text, lines and reports under a mutex, and the calls that wait for or copy them
 * take the same mutex.
 */
#include "uart/machine.h"

#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "rig.h"

extern char** environ;

namespace vantrel::uart {
namespace {

// An unset variable and an empty one give the same result, so callers take their default for both.
std::string from_environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string on_path(const std::string& program) {
  std::string path = from_environment("PATH");
  std::size_t begin = 0;
  // For "/a:/b" the ends are 2 and 5; begin then becomes 6, past the size, and the loop stops.
  // Empty entries are skipped, not taken as the current folder.
  while (begin <= path.size()) {
    std::size_t end = path.find(':', begin);
    if (end == std::string::npos) end = path.size();
    std::string candidate = path.substr(begin, end - begin) + "/" + program;
    if (end > begin && access(candidate.c_str(), X_OK) == 0) return candidate;
    begin = end + 1;
  }
  return "";
}

// A 64-bit ELF executable with no program interpreter needs no libraries in the machine.
bool statically_linked(const std::string& path) {
  std::string image = test::read_file(path);
  if (image.size() < sizeof(Elf64_Ehdr) || image.compare(0, 4, ELFMAG) != 0 ||
      image[EI_CLASS] != ELFCLASS64) {
    return false;
  }
  Elf64_Ehdr header;
  // Copied out rather than read in place, since the string's bytes need not be aligned for the
  // structure.
  image.copy(reinterpret_cast<char*>(&header), sizeof header);
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    std::size_t at = header.e_phoff + std::size_t{i} * header.e_phentsize;
    if (at + sizeof(Elf64_Phdr) > image.size()) return false;
    Elf64_Phdr segment;
    image.copy(reinterpret_cast<char*>(&segment), sizeof segment, at);
    if (segment.p_type == PT_INTERP) return false;
  }
  return true;
}

// The machine's first program: it mounts what the script needs (pseudo-terminals and sysfs
// too), makes the lock folder, brings the line up, runs the script, and powers off.
std::string init_script(const machine_parts& parts) {
  // The first commands name busybox by its full path, because the short names exist only after
  // --install. /dev/pts is made after /dev is mounted, as the mount would hide a folder made
  // earlier.
  std::string script =
      "#!/bin/busybox sh\n"
      "/bin/busybox mkdir -p /bin /dev /proc /sys /tmp /var/lock\n"
      "/bin/busybox --install -s /bin\n"
      "mount -t devtmpfs dev /dev\n"
      "mount -t proc proc /proc\n"
      "mount -t sysfs sysfs /sys\n"
      "mkdir -p /dev/pts\n"
      "mount -t devpts devpts /dev/pts\n"
      "chmod 1777 /tmp /var/lock\n";
  // Loaded in the order given, which must put a module after those it depends on. A failed insmod
  // is reported, and the script goes on.
  for (const std::string& module : parts.modules) {
    const std::string name = std::filesystem::path(module).filename().string();
    script +=
        "insmod /lib/modules/" + name + " || echo 'vantrel-uart: insmod-failed " + name + "'\n";
  }
  // 1200 sleeps of 0.05 s are the minute; after them the script reports no-line and ends the
  // machine.
  if (parts.line == line_kind::ftdi) {
    // The port's attributes come a moment after its device: waited for, within a minute.
    // A real chip's latency timer starts at 16 ms, the emulated one's at 0.
    script +=
        "timer=/sys/bus/usb-serial/devices/ttyUSB0/latency_timer\n"
        "tries=0\n"
        "until [ -c /dev/ttyUSB0 ] && [ -e $timer ]; do\n"
        "  tries=$((tries + 1))\n"
        "  if [ $tries -gt 1200 ]; then echo 'vantrel-uart: no-line'; reboot -f; fi\n"
        "  sleep 0.05\n"
        "done\n"
        "echo 16 >$timer\n";
  }
  // With QEMU's -no-reboot the final reboot ends the emulator, which closes the pipe and so ends
  // read_console.
  script +=
      "echo 'vantrel-uart: booted'\n"
      "sh /case.sh\n"
      "echo \"vantrel-uart: script-status $?\"\n"
      "reboot -f\n";
  return script;
}

// The modules beside KERNEL, in the order of its folder's "modules", one name a line.
std::vector<std::string> usb_modules(const std::string& kernel) {
  const std::filesystem::path folder = std::filesystem::path(kernel).parent_path();
  std::ifstream order(folder / "modules");
  std::vector<std::string> modules;
  // Without a "modules" file the loop does not run, and the empty list makes find_machine_parts
  // report the kernel as missing.
  for (std::string name; std::getline(order, name);) {
    if (!name.empty()) modules.push_back((folder / (name + ".ko")).string());
  }
  return modules;
}

}  // namespace

// The guest's name for the line: the first UART, ttyS0, is its console, so a plain line is the
// second.
std::string port_of(line_kind line) {
  return line == line_kind::ftdi ? "/dev/ttyUSB0" : "/dev/ttyS1";
}

// Stops at the first part that is not there and puts the reason in missing; parts is set only when
// everything was found.
parts_search find_machine_parts(line_kind line) {
  parts_search search;
  machine_parts parts;
  parts.line = line;
  parts.qemu = from_environment("VANTREL_UART_QEMU");
  if (parts.qemu.empty()) parts.qemu = on_path("qemu-system-x86_64");
  if (parts.qemu.empty() || access(parts.qemu.c_str(), X_OK) != 0) {
    search.missing = "no qemu-system-x86_64 (apt-get install qemu-system-x86)";
    return search;
  }
  if (line == line_kind::ftdi) {
    // The standard kernel, whose USB drivers are modules, listed in its folder's "modules".
    parts.kernel = from_environment("VANTREL_UART_USB_KERNEL");
    if (parts.kernel.empty()) parts.kernel = VANTREL_UART_USB_KERNEL_DEFAULT;
    parts.modules = usb_modules(parts.kernel);
    // all_of is true for an empty list, hence the separate test for one below.
    const bool whole = std::all_of(parts.modules.begin(), parts.modules.end(),
                                   [](auto& module) { return access(module.c_str(), R_OK) == 0; });
    if (access(parts.kernel.c_str(), R_OK) != 0 || parts.modules.empty() || !whole) {
      search.missing = "no kernel with USB serial modules at " + parts.kernel +
                       " (bash tests/uart/get-kernel.sh)";
      return search;
    }
  } else {
    parts.kernel = from_environment("VANTREL_UART_KERNEL");
    if (parts.kernel.empty()) parts.kernel = VANTREL_UART_KERNEL_DEFAULT;
    if (access(parts.kernel.c_str(), R_OK) != 0) {
      search.missing = "no kernel at " + parts.kernel + " (bash tests/uart/get-kernel.sh)";
      return search;
    }
  }
  parts.busybox = from_environment("VANTREL_UART_BUSYBOX");
  if (parts.busybox.empty()) parts.busybox = "/bin/busybox";
  if (access(parts.busybox.c_str(), R_OK) != 0 || !statically_linked(parts.busybox)) {
    search.missing =
        "no statically linked busybox at " + parts.busybox + " (apt-get install busybox-static)";
    return search;
  }
  search.parts = parts;
  return search;
}

// Throws when the archive cannot be written or QEMU cannot be started. QEMU opens the archive on
// its own time, perhaps after this returns, so FOLDER must not be removed right away.
machine::machine(const machine_parts& parts, const std::filesystem::path& folder,
                 const std::string& line_device, const std::string& script,
                 const std::vector<guest_file>& files) {
  std::vector<guest_file> all = files;
  // The kernel executes /init itself, so it needs its execute bits; /case.sh is handed to sh and
  // does not.
  all.push_back({"/init", init_script(parts), 0755});
  all.push_back({"/case.sh", script, 0644});
  all.push_back({"/bin/busybox", test::read_file(parts.busybox), 0755});
  all.push_back({"/bin/vantrel", test::read_file(VANTREL_STATIC_BINARY), 0755});
  all.push_back({"/bin/vantrel-uart-probe", test::read_file(VANTREL_UART_PROBE), 0755});
  for (const std::string& module : parts.modules) {
    all.push_back({"/lib/modules/" + std::filesystem::path(module).filename().string(),
                   test::read_file(module), 0644});
  }
  std::string initrd = (folder / "initrd.cpio").string();
  {
    std::ofstream out(initrd, std::ios::binary);
    out << initramfs(all);
    // Flushed before the check, so that an error in writing the last buffered bytes is seen too.
    if (!out.flush()) throw std::runtime_error("cannot write " + initrd);
  }

  // A plain PC under software emulation, with a UART for the console and the line: a
  // second UART, or QEMU's FTDI chip on an xHCI controller. That chip's serial backend (not a
  // "pty" one) attaches at once, and passes the speed the guest sets on to LINE_DEVICE.
  std::vector<std::string> argv = {parts.qemu, "-machine", "pc", "-accel", "tcg", "-m", "192"};
  argv.insert(argv.end(), {"-nodefaults", "-display", "none", "-no-reboot"});
  argv.insert(argv.end(), {"-kernel", parts.kernel, "-initrd", initrd});
  // panic=-1 reboots at once on a kernel panic, so with -no-reboot a panic also ends QEMU instead
  // of leaving it hanging.
  argv.insert(argv.end(), {"-append", "console=ttyS0 quiet loglevel=1 panic=-1 no_timer_check"});
  // Must come before the line's -serial: the first one becomes ttyS0, the second ttyS1.
  argv.insert(argv.end(), {"-serial", "stdio"});
  if (parts.line == line_kind::ftdi) {
    argv.insert(argv.end(),
                {"-device", "qemu-xhci", "-chardev", "serial,id=line,path=" + line_device,
                 "-device", std::string("usb-serial,chardev=line,serial=") + ftdi_serial_number});
    argv.insert(argv.end(), {"-trace", "usb_serial_handle_control"});
  } else {
    argv.insert(argv.end(), {"-serial", line_device});
  }
  // Taken only once argv is complete, since adding to it could move the strings that these point
  // into.
  std::vector<char*> pointers;
  for (auto& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);

  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  int error = posix_spawn(&pid_, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  // posix_spawn returns its error rather than setting errno. The destructor does not run when a
  // constructor throws, so the reading end is closed here.
  if (error != 0) {
    ::close(pipe_fds[0]);
    throw std::system_error(error, std::generic_category(), parts.qemu);
  }
  console_ = pipe_fds[0];
  // Started last, when console_ is set, as the thread reads from it at once.
  reader_ = std::thread([this] { read_console(); });
}

// The order matters: killing QEMU closes its end of the pipe, the thread then reads the end and
// stops, and only after the join is the descriptor closed, so the thread never reads a closed or
// reused one.
machine::~machine() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (reader_.joinable()) reader_.join();
  if (console_ >= 0) ::close(console_);
}

void machine::read_console() {
  const std::string mark = "vantrel-uart: ";
  // QEMU writes a trace line at once, wherever the guest's console is in its own line.
  const std::string trace_mark = "usb_serial_";
  std::string line;
  char buffer[4096];
  for (;;) {
    ssize_t got = ::read(console_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // Taken after the read, so that waiting for output does not block the other calls.
    std::lock_guard lock(mutex_);
    for (ssize_t i = 0; i < got; ++i) {
      char c = buffer[i];
      if (c == '\r') continue;
      text_ += c;
      if (c != '\n') {
        line += c;
        continue;
      }
      // A trace line can cut a console line in two: "vantrel-uart: bo", a trace with its newline,
      // then "oted". The trace goes to lines_ by itself, and line keeps "vantrel-uart: bo" to be
      // completed to "vantrel-uart: booted".
      std::size_t traced = line.find(trace_mark);
      if (traced != std::string::npos) {
        lines_.push_back(line.substr(traced));
        line.erase(traced);
        continue;  // the console's own line goes on
      }
      std::size_t at = line.find(mark);
      if (at != std::string::npos) {
        // "vantrel-uart: script-status 0" gives the key "script-status" with the value "0";
        // "vantrel-uart: booted" gives "booted" with an empty value. A later report with the same
        // key replaces the earlier one.
        std::string report = line.substr(at + mark.size());
        std::size_t space = report.find(' ');
        std::string key = report.substr(0, space);
        reports_[key] = space == std::string::npos ? "" : report.substr(space + 1);
      }
      lines_.push_back(line);
      line.clear();
    }
    changed_.notify_all();
  }
  std::lock_guard lock(mutex_);
  // Wakes those waiting for a report that can no longer come. An unfinished last line is in text_
  // but not in lines_.
  stopped_ = true;
  changed_.notify_all();
}

std::optional<std::string> machine::wait_for(const std::string& key,
                                             clock_type::time_point deadline) {
  std::unique_lock lock(mutex_);
  // Also ends when the machine stops, so a crash does not cost the whole time limit. The report is
  // looked up afterwards in either case: one that came before the stop is still returned, and
  // nullopt means that it had not come.
  changed_.wait_until(lock, deadline, [&] { return stopped_ || reports_.count(key) != 0; });
  auto found = reports_.find(key);
  if (found == reports_.end()) return std::nullopt;
  return found->second;
}

std::string machine::console() const {
  std::lock_guard lock(mutex_);
  return text_;
}

std::vector<std::string> machine::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

}  // namespace vantrel::uart
