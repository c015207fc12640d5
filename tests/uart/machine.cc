#include "uart/machine.h"

#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "rig.h"

extern char** environ;

namespace vantrel::uart {
namespace {

std::string from_environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string on_path(const std::string& program) {
  std::string path = from_environment("PATH");
  std::size_t begin = 0;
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

// The machine's first program: it mounts what the script needs (pseudo-terminals too), runs
// it, and powers off.
const char* const init_script =
    "#!/bin/busybox sh\n"
    "/bin/busybox mkdir -p /bin /dev /proc /tmp\n"
    "/bin/busybox --install -s /bin\n"
    "mount -t devtmpfs dev /dev\n"
    "mount -t proc proc /proc\n"
    "mkdir -p /dev/pts\n"
    "mount -t devpts devpts /dev/pts\n"
    "echo 'vantrel-uart: booted'\n"
    "sh /case.sh\n"
    "echo \"vantrel-uart: script-status $?\"\n"
    "reboot -f\n";

}  // namespace

parts_search find_machine_parts() {
  parts_search search;
  machine_parts parts;
  parts.qemu = from_environment("VANTREL_UART_QEMU");
  if (parts.qemu.empty()) parts.qemu = on_path("qemu-system-x86_64");
  if (parts.qemu.empty() || access(parts.qemu.c_str(), X_OK) != 0) {
    search.missing = "no qemu-system-x86_64 (apt-get install qemu-system-x86)";
    return search;
  }
  parts.kernel = from_environment("VANTREL_UART_KERNEL");
  if (parts.kernel.empty()) parts.kernel = VANTREL_UART_KERNEL_DEFAULT;
  if (access(parts.kernel.c_str(), R_OK) != 0) {
    search.missing = "no kernel at " + parts.kernel + " (bash tests/uart/get-kernel.sh)";
    return search;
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

machine::machine(const machine_parts& parts, const std::filesystem::path& folder,
                 const std::string& line_device, const std::string& script,
                 const std::vector<guest_file>& files) {
  std::vector<guest_file> all = files;
  all.push_back({"/init", init_script, 0755});
  all.push_back({"/case.sh", script, 0644});
  all.push_back({"/bin/busybox", test::read_file(parts.busybox), 0755});
  all.push_back({"/bin/vantrel", test::read_file(VANTREL_STATIC_BINARY), 0755});
  all.push_back({"/bin/vantrel-uart-probe", test::read_file(VANTREL_UART_PROBE), 0755});
  std::string initrd = (folder / "initrd.cpio").string();
  {
    std::ofstream out(initrd, std::ios::binary);
    out << initramfs(all);
    if (!out.flush()) throw std::runtime_error("cannot write " + initrd);
  }

  // A plain PC under software emulation, with two UARTs and no other device.
  std::vector<std::string> argv = {parts.qemu, "-machine", "pc", "-accel", "tcg", "-m", "192"};
  argv.insert(argv.end(), {"-nodefaults", "-display", "none", "-no-reboot"});
  argv.insert(argv.end(), {"-kernel", parts.kernel, "-initrd", initrd});
  argv.insert(argv.end(), {"-append", "console=ttyS0 quiet loglevel=1 panic=-1"});
  argv.insert(argv.end(), {"-serial", "stdio", "-serial", line_device});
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
  if (error != 0) {
    ::close(pipe_fds[0]);
    throw std::system_error(error, std::generic_category(), parts.qemu);
  }
  console_ = pipe_fds[0];
  reader_ = std::thread([this] { read_console(); });
}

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
  std::string line;
  char buffer[4096];
  for (;;) {
    ssize_t got = ::read(console_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    std::lock_guard lock(mutex_);
    for (ssize_t i = 0; i < got; ++i) {
      char c = buffer[i];
      if (c == '\r') continue;
      text_ += c;
      if (c != '\n') {
        line += c;
        continue;
      }
      std::size_t at = line.find(mark);
      if (at != std::string::npos) {
        std::string report = line.substr(at + mark.size());
        std::size_t space = report.find(' ');
        std::string key = report.substr(0, space);
        reports_[key] = space == std::string::npos ? "" : report.substr(space + 1);
      }
      line.clear();
    }
    changed_.notify_all();
  }
  std::lock_guard lock(mutex_);
  stopped_ = true;
  changed_.notify_all();
}

std::optional<std::string> machine::wait_for(const std::string& key,
                                             clock_type::time_point deadline) {
  std::unique_lock lock(mutex_);
  changed_.wait_until(lock, deadline, [&] { return stopped_ || reports_.count(key) != 0; });
  auto found = reports_.find(key);
  if (found == reports_.end()) return std::nullopt;
  return found->second;
}

std::string machine::console() const {
  std::lock_guard lock(mutex_);
  return text_;
}

}  // namespace vantrel::uart
