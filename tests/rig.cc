/*
 * Runs the vantrel binary on a pseudo-terminal against a simulated peer, and gives tests the means
 * to prepare a run and inspect what it left. At start-up a static initialiser tries to enter a
 * private mount namespace and cover the lock folder with an empty tmpfs. rig::run() then wraps the
 * command in the helpers its options ask for, hands it to sim::run_session() with the peer, and
 * copies the outcome and captured output into a run_result. The other helpers set file attributes
 * and access lists, poll /proc with a deadline for a process's state, and compare terminal
 * settings, locks and folders before and after.
 */
#include "rig.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "link/lock/port_lock_posix.h"
#include "link/platform/platform.h"
#include "sim/endpoint.h"
#include "sim/process.h"
#include "sim/session.h"

namespace vantrel::test {
namespace {

using namespace std::chrono_literals;

// Well within the minute that ctest gives an end-to-end test, so that a hung run is
// reported by the test that made it.
constexpr auto run_deadline = 45s;

// A mount namespace of this test process's own; empty, or why none could be made. Made
// once, while the process has no other thread; later mounts go there.
const std::string& own_mount_namespace() {
  // The first call decides for the whole process: later callers, private_tmpfs among them, get the
  // same answer, and a failure is not tried again.
  static const std::string made = [] {
    if (geteuid() != 0) return std::string("needs root");
    if (unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    // A new namespace keeps the propagation of the mounts it copies. Where the root is shared, a
    // later tmpfs would appear in the machine's namespace too, unless every mount is first made
    // private.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("mount --make-rprivate: ") + std::strerror(errno);
    }
    return std::string();
  }();
  return made;
}

// Every run of the program from this test process sees a lock folder of the process's own,
// empty at the start, with the machine's mode: no run takes, or leaves behind, a lock in
// the machine's folder, which other programs and other test processes share. Made at
// start-up, before any thread.
const bool own_lock_folder = [] {
  // A reason here skips the mount below, which without a namespace of its own would cover the
  // machine's real lock folder.
  std::string reason = own_mount_namespace();
  std::error_code error;
  // Resolves symbolic links, since /var/lock is often one to /run/lock. The mode must be read
  // before the mount hides the folder.
  const auto folder = std::filesystem::canonical("/var/lock", error);
  struct stat info {};
  if (reason.empty() && (error || stat(folder.c_str(), &info) != 0)) {
    reason = "/var/lock: " + (error ? error.message() : std::string(std::strerror(errno)));
  }
  if (reason.empty()) {
    std::ostringstream options;
    // The mask keeps the permission bits with set-user-ID, set-group-ID and sticky: a folder of
    // mode 1777 gives "size=1m,mode=1777".
    options << "size=1m,mode=" << std::oct << (info.st_mode & 07777);
    if (mount("tmpfs", folder.c_str(), "tmpfs", 0, options.str().c_str()) != 0) {
      reason = "mount " + folder.string() + ": " + std::strerror(errno);
    }
  }
  if (!reason.empty()) {
    std::cerr << "vantrel tests: runs share the machine's lock folder: " << reason << '\n';
  }
  return reason.empty();
}();

}  // namespace

std::regex failure_line(const std::string& object, const std::string& reason,
                        const std::string& marks) {
  // Puts a backslash before each character special to a regex, so that the object matches only
  // itself: "a+b.txt" becomes "a\+b\.txt". The reason and marks stay regexes.
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  const std::string literal = std::regex_replace(object, special, R"(\$&)");
  return std::regex(marks + "vantrel: " + literal + ": " + reason + "\n");
}

std::vector<std::string> substituted(std::vector<std::string> args,
                                     const std::map<std::string, std::string>& stands_for) {
  for (auto& arg : args) {
    // Only a whole word is replaced: with the key "DEV", the word "DEV1" stays. The replacement is
    // not looked up again.
    if (auto found = stands_for.find(arg); found != stands_for.end()) arg = found->second;
  }
  return args;
}

std::string marks_pattern(std::size_t count) {
  // A count of 3 gives "\+{3}" and a newline. None gives an empty pattern, without even the
  // newline that marks(0) has.
  return count ? "\\+{" + std::to_string(count) + "}\n" : "";
}

peer_fn silent_peer(std::string& on_line) {
  // The peer holds a reference, so the caller's string must outlive the run.
  return [&on_line](sim::endpoint& peer, pid_t) { on_line = peer.read_until_closed(); };
}

peer_fn portfolio_peer(sim::portfolio_options options, std::string* extra, std::size_t* blocks) {
  return [options, extra, blocks](sim::endpoint& line, pid_t) {
    std::ostringstream log;
    sim::portfolio drive(options, log);
    // Serves first, then reads until the host closes, so extra holds only what serve() left
    // unread. Both pointers must stay valid until the peer is done.
    drive.serve(line);
    if (blocks) *blocks = drive.blocks_sent();
    std::string rest = line.read_until_closed();
    if (extra) *extra = rest;
  };
}

temp_dir::temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-test-XXXXXX").string();
  // mkdtemp() writes the final name over the X's in place, so pattern then holds the folder's real
  // path.
  if (!mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  path_ = pattern;
}

temp_dir::~temp_dir() {
  std::error_code ignored;
  // The overload with an error code reports failure without throwing a filesystem error, which
  // would end the process if it left a destructor.
  std::filesystem::remove_all(path_, ignored);
}

run_result rig::run(const std::vector<std::string>& args, const peer_fn& peer,
                    const run_options& options) {
  // Wrappers are added outermost first: through, the shell, setpriv, prlimit, then vantrel. Each
  // one replaces itself with the words after it, so the pid that the peer is given stays that of
  // the run.
  std::vector<std::string> argv = options.through;
  // A shell sets the mask and becomes vantrel, so that the test process keeps its own.
  if (options.umask) {
    char mask[8];
    std::snprintf(mask, sizeof mask, "%03o", static_cast<unsigned>(*options.umask));
    // The words added after the script become $0 and $@, and the quotes pass them on unsplit,
    // spaces included. A mask of octal 27 is written as "027".
    argv.insert(argv.end(),
                {"/bin/sh", "-c", std::string("umask ") + mask + " && exec \"$0\" \"$@\""});
  }
  if (options.as_user) {
    const std::string id = std::to_string(*options.as_user);
    std::string groups = "--clear-groups";
    for (std::size_t i = 0; i < options.groups.size(); ++i) {
      // Groups 5 and 20 give "--groups=5,20"; with none listed, --clear-groups stays and the run
      // has no supplementary groups.
      groups = (i == 0 ? "--groups=" : groups + ",") + std::to_string(options.groups[i]);
    }
    argv.insert(argv.end(), {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, groups, "--"});
  }
  if (!options.limits.empty()) {
    argv.push_back("/usr/bin/prlimit");
    argv.insert(argv.end(), options.limits.begin(), options.limits.end());
    argv.push_back("--");
  }
  argv.push_back(VANTREL_BINARY);
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string out = options.out.empty() ? dir_ / ".stdout" : options.out;
  const std::string err = options.err.empty() ? dir_ / ".stderr" : options.err;
  auto closed = [&](int fd) {
    return std::find(options.closed.begin(), options.closed.end(), fd) != options.closed.end();
  };
  // A descriptor listed in options.closed goes in as an empty path, even where a path was also
  // given for it.
  sim::session_end end = sim::run_session(line_, argv,
                                          {.in = closed(0) ? "" : options.in,
                                           .in_descriptor = options.in_descriptor,
                                           .out = closed(1) ? "" : out,
                                           .err = closed(2) ? "" : err,
                                           .own_session = options.own_session,
                                           .terminal = options.terminal,
                                           .folder = options.folder,
                                           .environment = options.environment,
                                           .ignored = options.ignored,
                                           .blocked = options.blocked},
                                          peer, run_deadline);
  run_result result;
  result.status = end.program.status;
  result.signal = end.program.signal;
  result.hung = end.program.killed;
  result.peer_error = end.peer_error;
  result.settings_before = end.settings_before;
  result.settings_after = end.settings_after;
  result.claimed_after = end.claimed_after;
  result.elapsed = end.program.elapsed;
  // Only output captured in the rig's own folder is read back. A path the test chose is left to
  // the test, and a closed stream has no file to read.
  if (options.out.empty() && !closed(1)) result.out = read_file(out);
  if (options.err.empty() && !closed(2)) result.err = read_file(err);
  return result;
}

fifo_reader::fifo_reader(std::string path, std::size_t keep) : path_(std::move(path)) {
  // Made before the constructor returns, so that a writer can open the path as soon as the object
  // exists.
  mkfifo(path_.c_str(), 0600);
  thread_ = std::thread([this, keep] {
    // Blocks until a writer opens the FIFO, hence in the thread. A test must provide that writer,
    // since content() and the destructor both wait for this thread.
    int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    char chunk[65536];
    while (fd >= 0 && content_.size() < keep) {
      // Asks for no more than is still wanted: with keep at 10 and 6 bytes held, at most 4.
      // Closing after that makes the writer's next write fail with a broken pipe.
      ssize_t n = read(fd, chunk, std::min(sizeof chunk, keep - content_.size()));
      if (n <= 0) break;
      content_.append(chunk, static_cast<std::size_t>(n));
    }
    if (fd >= 0) close(fd);
  });
}

fifo_reader::~fifo_reader() {
  if (thread_.joinable()) thread_.join();
}

const std::string& fifo_reader::content() {
  // Joining first means content_ is never read while the thread still appends to it. Later calls
  // just return it.
  if (thread_.joinable()) thread_.join();
  return content_;
}

private_tmpfs::private_tmpfs(const std::string& path, const std::string& size) : path_(path) {
  reason_ = own_mount_namespace();
  if (reason_.empty() &&
      mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + size + ",mode=0755").c_str()) != 0) {
    reason_ = std::string("mount: ") + std::strerror(errno);
  }
}

private_tmpfs::~private_tmpfs() {
  // A lazy unmount takes the tmpfs off the path at once, even while a file in it is open, where a
  // plain one would fail as busy.
  if (mounted()) umount2(path_.c_str(), MNT_DETACH);
}

namespace {

// Sets or clears the attribute FLAG (as chattr sets it) of the file or folder PATH.
bool set_attribute(const std::filesystem::path& path, int flag, bool on) {
  // Read-only, because neither a folder nor an immutable file can be opened for writing, and
  // clearing the attribute must work on both.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  // The current flags are read first so that the others survive. If that fails, nothing is set, as
  // flags would then hold no real state to write back.
  bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | flag : flags & ~flag;
  done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  close(fd);
  return done;
}

}  // namespace

bool set_immutable(const std::filesystem::path& path, bool on) {
  return set_attribute(path, FS_IMMUTABLE_FL, on);
}

bool set_append_only(const std::filesystem::path& path, bool on) {
  return set_attribute(path, FS_APPEND_FL, on);
}

namespace {
constexpr char access_list_name[] = "system.posix_acl_access";
}  // namespace

bool grant_access_list(const std::string& path, uid_t user) {
  std::string bytes;
  // Lowest byte first, the order in which the attribute stores its numbers: put(0x1234, 2) appends
  // 0x34, then 0x12. The 4-byte version and five entries of 8 bytes make 44 bytes.
  auto put = [&](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  auto entry = [&](std::uint16_t tag, std::uint16_t permissions, std::uint32_t id) {
    put(tag, 2);
    put(permissions, 2);
    put(id, 4);
  };
  put(POSIX_ACL_XATTR_VERSION, 4);
  // The kernel accepts entries only in this order of tags, and demands a mask once a named user is
  // present.
  entry(ACL_USER_OBJ, ACL_READ | ACL_WRITE, ACL_UNDEFINED_ID);
  entry(ACL_USER, ACL_READ | ACL_WRITE, user);
  entry(ACL_GROUP_OBJ, ACL_READ, ACL_UNDEFINED_ID);
  entry(ACL_MASK, ACL_READ | ACL_WRITE, ACL_UNDEFINED_ID);
  entry(ACL_OTHER, 0, ACL_UNDEFINED_ID);
  return setxattr(path.c_str(), access_list_name, bytes.data(), bytes.size(), 0) == 0;
}

std::string access_list_of(const std::string& path) {
  char bytes[256];
  // Room for 31 entries: 4 + 31 * 8 = 252 bytes.
  const ssize_t n = getxattr(path.c_str(), access_list_name, bytes, sizeof bytes);
  return n > 0 ? std::string(bytes, static_cast<std::size_t>(n)) : std::string();
}

mode_t current_umask() {
  const std::string status = read_file("/proc/self/status");
  const auto at = status.find("Umask:");
  if (at == std::string::npos) throw std::runtime_error("no Umask in /proc/self/status");
  // Skips the six characters of the label; stoul() passes over the blank and reads octal, so
  // "0022" gives 18, which is 022.
  return static_cast<mode_t>(std::stoul(status.substr(at + 6), nullptr, 8));
}

int memory_file(const std::string& data) {
  const int fd = memfd_create("vantrel-test", MFD_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "memfd_create");
  std::size_t done = 0;
  // A write may take only part of the data, so each round goes on from what is done. Empty data
  // skips the loop and gives an empty file.
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n <= 0) throw std::system_error(errno, std::generic_category(), "write");
    done += static_cast<std::size_t>(n);
  }
  // Writing left the offset at the end, and a process that inherits the descriptor shares that
  // offset: without this it would read nothing. The caller closes the descriptor.
  lseek(fd, 0, SEEK_SET);
  return fd;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream content;
  // For an empty file this sets the failbit of content, but str() still gives the empty string.
  content << in.rdbuf();
  return content.str();
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    // A newline ends a line rather than starting another: "a\nb" and "a\nb\n" both give "a" and
    // "b", while "\n\n" gives two empty lines.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

char process_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  // The program name stands in parentheses and may itself hold spaces or ")", so the last one
  // counts: in "12 (a) b) S 1" the state is two places after it. A process that is gone leaves
  // stat empty, which gives 0.
  const std::size_t end = stat.rfind(')');
  return end == std::string::npos || end + 2 >= stat.size() ? 0 : stat[end + 2];
}

void wait_until_waiting(sim::pseudo_terminal& line, pid_t pid) {
  using namespace std::chrono_literals;
  const auto until = std::chrono::steady_clock::now() + run_deadline;
  // Input taken first, then asleep: it sleeps only once it has done all it does with it.
  while (line.device_has_input() || process_state(pid) != 'S') {
    if (std::chrono::steady_clock::now() >= until) throw std::runtime_error("vantrel never waited");
    std::this_thread::sleep_for(1ms);
  }
}

bool wait_until_asleep(pid_t pid, const std::string& holding) {
  const auto until = std::chrono::steady_clock::now() + run_deadline;
  const auto holds = [&] {
    struct stat file {};
    if (holding.empty()) return true;
    // A file that does not exist yet counts as not held, so the caller polls on until the process
    // has made and opened it.
    if (stat(holding.c_str(), &file) != 0) return false;
    try {
      for (const auto& fd :
           std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        // Compared by hand: the library's equivalent() takes no FIFO.
        struct stat open_file {};
        // Device and inode identify the file, so it is found under whatever name the process
        // opened it.
        if (stat(fd.path().c_str(), &open_file) == 0 && open_file.st_dev == file.st_dev &&
            open_file.st_ino == file.st_ino) {
          return true;
        }
      }
    } catch (const std::filesystem::filesystem_error&) {
      // The process ended while its descriptors were listed.
    }
    return false;
  };
  for (;;) {
    const char state = process_state(pid);
    // A zombie has ended too, though /proc still lists it until its parent collects it.
    if (state == 0 || state == 'Z') return false;
    if (state == 'S' && holds()) return true;
    if (std::chrono::steady_clock::now() >= until) throw std::runtime_error("vantrel never slept");
    std::this_thread::sleep_for(1ms);
  }
}

bool within_a_while(const std::function<bool()>& condition) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The condition is tested before the clock, so it runs at least once and a true answer wins even
  // after the deadline.
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

termios settings_of(int fd) {
  termios settings{};
  // A failure marks the test but does not stop it; the caller then gets the zeroed settings.
  EXPECT_EQ(tcgetattr(fd, &settings), 0);
  return settings;
}

bool line_given_back(rig& line, const termios& before) {
  termios now{};
  int claimed = 0;
  if (tcgetattr(line.line().holder(), &now) != 0 || !same_settings(now, before) ||
      ioctl(line.line().holder(), TIOCGEXCL, &claimed) != 0 || claimed != 0) {
    return false;
  }
  struct stat lock {};
  // A stat() that succeeds means that the lock file is still there.
  if (stat(uucp_lock_path(line.device(), uucp_lock_folder).c_str(), &lock) == 0) return false;
  // Its flock too.
  const int other = open(line.device().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // A flock belongs to one opening of the file, so this fresh one conflicts with a lock held
  // through any other, even in this process. Closing the descriptor drops the lock taken for the
  // test.
  const bool unlocked = other >= 0 && flock(other, LOCK_EX | LOCK_NB) == 0;
  if (other >= 0) close(other);
  return unlocked;
}

bool same_settings(const termios& a, const termios& b) {
  // Compared field by field, since the structure can hold padding bytes whose values mean nothing.
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

void expect_line_as_found(const run_result& result, const std::string& extra, bool hung_up) {
  if (!hung_up) {
    // ASSERT_TRUE returns from this function alone: the checks below are skipped, but the calling
    // test goes on.
    ASSERT_TRUE(result.settings_before && result.settings_after);
    EXPECT_TRUE(same_settings(*result.settings_before, *result.settings_after));
  }
  EXPECT_FALSE(result.claimed_after) << "the line is left claimed";
  EXPECT_TRUE(extra.empty()) << extra.size() << " bytes on the line after the request";
}

std::string folder_state(const std::string& folder) {
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    struct stat info {};
    // lstat() describes a link itself, not its target. An entry removed since it was listed is
    // left out.
    if (lstat(entry.path().c_str(), &info) != 0) continue;
    std::ostringstream line;
    line << entry.path().filename().string() << " " << std::oct << info.st_mode << std::dec << " "
         << info.st_nlink << " ";
    if (S_ISLNK(info.st_mode)) {
      line << "-> " << std::filesystem::read_symlink(entry.path()).string();
    } else if (S_ISREG(info.st_mode)) {
      std::string content = read_file(entry.path().string());
      // std::hash promises equal results only within one execution, so compare states taken by the
      // same process and do not store them.
      line << content.size() << " " << std::hash<std::string>()(content);
    }
    entries.push_back(line.str());
  }
  // A folder is listed in no fixed order, so without sorting two equal states could differ as
  // text.
  std::sort(entries.begin(), entries.end());
  std::string state;
  for (const auto& e : entries) state += e + "\n";
  return state;
}

std::string length_bytes(std::size_t n) {
  // 300 is 256 + 44 and gives the bytes 44 and 1. Bits above the sixteenth are dropped.
  return {static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF)};
}

std::string marks(std::size_t count) { return std::string(count, '+') + "\n"; }

std::vector<std::string> drawings_of(const std::string& shown) {
  std::vector<std::string> drawings;
  // The search resumes just after the last carriage return, not after the erase. A drawing without
  // its own erase therefore runs on to the next one: "\rab\rcd\x1b[K" gives "ab\rcd" and "cd".
  for (std::size_t at = shown.find('\r'); at != std::string::npos; at = shown.find('\r', at + 1)) {
    const std::size_t end = shown.find("\x1b[K", at);
    if (end == std::string::npos) break;
    drawings.push_back(shown.substr(at + 1, end - at - 1));
  }
  return drawings;
}

std::string platform_lacks(platform_feature feature) {
  const bool linux_unit = platform::name() == "linux";
  if (linux_unit) {
    if (feature != platform_feature::ports_by_dev_names) return {};
    return "the linux build finds the ports through sysfs, not by their names in /dev";
  }
  const char* lacks = "";
  // Without a default, a compiler that warns of unhandled enumerators points here when a feature
  // is added. A feature with no case would still skip its tests, since the text returned at the
  // end is never empty.
  switch (feature) {
    case platform_feature::serial_flags:
      lacks = "has no serial driver flags (low_latency)";
      break;
    case platform_feature::exclusive_query:
      lacks = "cannot ask whether another program has claimed a terminal";
      break;
    case platform_feature::controlling_terminal:
      lacks = "cannot tell the run's controlling terminal";
      break;
    case platform_feature::other_processes:
      lacks = "cannot see other processes' descriptors, locks or names: a port's holder is unknown";
      break;
    case platform_feature::descriptor_paths:
      lacks = "cannot tell where an open descriptor is now, nor /proc's names of its own";
      break;
    case platform_feature::unnamed_files:
      lacks = "has no files without a name: a received file is named from the start";
      break;
    case platform_feature::access_lists:
      lacks = "has no test for access control lists";
      break;
    case platform_feature::append_only_flag:
      lacks = "cannot tell an append-only file";
      break;
    case platform_feature::pipe_or_fifo:
      lacks = "cannot tell an unnamed pipe from a FIFO";
      break;
    case platform_feature::tty_descriptions:
      lacks = "has no descriptions of the terminal lines: ports are found by their /dev names";
      break;
    case platform_feature::group_command:
      lacks = "has no one command that adds a user to a group";
      break;
    case platform_feature::ports_by_dev_names:
      // The one feature that the linux build lacks and the others have.
      return {};
  }
  return std::string("the portable build ") + lacks;
}

}  // namespace vantrel::test
