#ifndef VANTREL_TESTS_RIG_H
#define VANTREL_TESTS_RIG_H

#include <gtest/gtest.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cases.h"  // IWYU pragma: export
#include "cli/version.h"
#include "link/base/failure.h"
#include "sim/portfolio.h"
#include "sim/pseudo_terminal.h"
#include "sim/session.h"

namespace vantrel::test {

inline const std::string banner = "Vantrel " VANTREL_VERSION " by Kestrum\n";
inline const std::string usage_text =
    "Call vantrel -[pg] <source> <destination> <Serial device>\n"
    "Use -g to fetch a file from the Portfolio.\n"
    "Use -p to send a file to the Portfolio.\n"
    "<source> is the source file, <destination> the name for destination file.\n";

// The last line of every argument error: after the usage text, or the reason alone.
inline const std::string try_help = "Try 'vantrel --help' for more information.\n";
// What follows the reason of a bad option or value, which has no usage text.
inline const std::string see_help = "\n" + try_help;
// What a bad time-out or speed adds to its reason.
inline const std::string timeout_range = "; give whole seconds from 0 (no limit) to 2147483";
inline const std::string valid_speeds =
    "; valid speeds: 50 75 110 134 150 200 300 600 1200 1800 2400 4800 9600 19200 38400 57600 "
    "115200 230400 460800 500000 576000 921600 1000000 1152000 1500000 2000000 2500000 3000000 "
    "3500000 4000000";
// What an unknown option adds to its reason.
inline const std::string dash_hint = "; a name that begins with '-' goes after '--'";
// What a port that does not exist adds.
inline const std::string list_hint = "; 'vantrel --list' shows the serial ports";
// What a failure or an interruption adds once the request is out.
inline const std::string restart_hint = "; the Portfolio's transfer program may need restarting";

// What a fetch and a send announce before the request.
inline std::string announcement(const std::string& name, const std::string& dest) {
  return "Getting file " + name + " from the Portfolio. Saving it to " + dest + ".\n";
}
// The warning of a fetch that got an empty file into a new or empty destination.
inline std::string empty_warning(const std::string& name) {
  return "vantrel: warning: the Portfolio sent an empty file for " + name +
         "; is the name right?\n";
}
inline std::string sending_announcement(const std::string& source, const std::string& name) {
  return "Sending file " + source + " to the Portfolio. Saving it to " + name + ".\n";
}

// What a run of vantrel left behind.
struct run_result {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  int signal = 0;   // the signal that ended it, if one did
  bool hung = false;
  std::string out;
  std::string err;
  std::string peer_error;                  // an unexpected failure in the peer
  std::optional<termios> settings_before;  // of the line, just before the run
  std::optional<termios> settings_after;   // of the line, once vantrel has ended
  bool claimed_after = false;              // the line's exclusive claim outlived the run
  std::chrono::steady_clock::duration elapsed{};
};

// How vantrel is started.
struct run_options {
  // A session leader with no controlling terminal.
  bool own_session = false;
  // With own_session: this terminal as its controlling terminal, on no descriptor.
  std::string terminal = {};
  // The current folder it starts in; empty: the test's.
  std::string folder = {};
  // Standard descriptors it starts with closed.
  std::vector<int> closed = {};
  // NAME=VALUE entries added to what it inherits.
  std::vector<std::string> environment = {};
  // Where standard output and error go; empty: files in the rig's folder, read back into
  // the result.
  std::string out = {};
  std::string err = {};
  // Where standard input comes from.
  std::string in = "/dev/null";
  // A descriptor of the test's that is standard input instead, as a socket, which no path
  // opens; -1: none.
  int in_descriptor = -1;
  // Signals it starts with ignored, as under nohup.
  std::vector<int> ignored = {};
  // Signals it starts with blocked.
  std::vector<int> blocked = {};
  // Resource limits it starts with, as prlimit's options ("--sigpending=0").
  std::vector<std::string> limits = {};
  // The file mode creation mask it starts with; none: the test process's own.
  std::optional<mode_t> umask = std::nullopt;
  // Runs it as this user and group, with no supplementary groups (needs root).
  std::optional<uid_t> as_user = std::nullopt;
  // With as_user: the supplementary groups it has instead.
  std::vector<gid_t> groups = {};
  // A command that runs it in turn, its words before the rest (unshare, say); it ends with
  // the exec of the words after it, so that the run keeps its pid.
  std::vector<std::string> through = {};
};

// The simulated Portfolio's part in a run: it talks on the master side of the line while
// vantrel runs.
using peer_fn = sim::peer_fn;

// A peer that serves one request as the simulated Portfolio would, then collects whatever
// else the host writes into EXTRA. BLOCKS gets the number of data blocks of a fetch answer.
peer_fn portfolio_peer(sim::portfolio_options options, std::string* extra = nullptr,
                       std::size_t* blocks = nullptr);

// A peer that answers nothing: what the host writes until it closes the line goes into
// ON_LINE.
peer_fn silent_peer(std::string& on_line);

// Waits until vantrel, PID, has taken every byte sent to it on LINE and sleeps waiting for
// more: from then on, whatever it was to send in answer is on the line.
void wait_until_waiting(sim::pseudo_terminal& line, pid_t pid);

// Waits until process PID sleeps, holding the file HOLDING open when one is named: false when
// it ended first.
bool wait_until_asleep(pid_t pid, const std::string& holding = {});

// A scratch folder, removed with everything in it.
class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// A pseudo-terminal for one run of vantrel, with the test as the Portfolio.
class rig {
 public:
  explicit rig(bool raw = true) : line_(raw) {}

  const std::string& device() const { return line_.device(); }
  sim::pseudo_terminal& line() { return line_; }
  const temp_dir& dir() const { return dir_; }

  // Runs vantrel with ARGS while PEER answers on the line. Never waits more than 45 s: a
  // run that takes longer is killed and marked as hung.
  run_result run(const std::vector<std::string>& args, const peer_fn& peer = {},
                 const run_options& options = {});

 private:
  temp_dir dir_;
  sim::pseudo_terminal line_;
};

// Waits until CONDITION holds, for at most a wide margin; false if it never did.
bool within_a_while(const std::function<bool()>& condition);
// The settings of the terminal open on FD.
termios settings_of(int fd);
// True when LINE has its settings of BEFORE again, no claim on it, no lock of its device
// (flock) and no lock file: another program may take the port.
bool line_given_back(rig& line, const termios& before);

// Reads a FIFO in a thread of its own: all of it, or only the first KEEP bytes before it
// closes its end.
class fifo_reader {
 public:
  explicit fifo_reader(std::string path, std::size_t keep = SIZE_MAX);
  ~fifo_reader();
  fifo_reader(const fifo_reader&) = delete;
  fifo_reader& operator=(const fifo_reader&) = delete;
  // Everything read, once the writer has closed its end.
  const std::string& content();

 private:
  std::string path_;
  std::string content_;
  std::thread thread_;
};

// Every test process starts in a mount namespace of its own with an empty tmpfs on the lock
// folder (/var/lock), so that no run from the suite takes, or leaves, a lock in the
// machine's. Where none can be made (not root), it says so once on standard error.

// A tmpfs of SIZE (as mount's size= option) at PATH, in a mount namespace of this test
// process's own: nothing else on the machine sees it, and it goes with the process at the
// latest. Unmounted when this goes out of scope.
class private_tmpfs {
 public:
  private_tmpfs(const std::string& path, const std::string& size);
  ~private_tmpfs();
  private_tmpfs(const private_tmpfs&) = delete;
  private_tmpfs& operator=(const private_tmpfs&) = delete;
  // False, with the reason, where it could not be mounted (not root, no mount namespaces).
  bool mounted() const { return reason_.empty(); }
  const std::string& reason() const { return reason_; }

 private:
  std::string path_;
  std::string reason_;
};

// Sets or clears the immutable attribute of the folder PATH; false where the file system or
// the user cannot.
bool set_immutable(const std::filesystem::path& path, bool on);
// Sets or clears the append-only attribute of the file PATH, as set_immutable does.
bool set_append_only(const std::filesystem::path& path, bool on);

// Gives PATH the access control list "user::rw-, user:USER:rw-, group::r--, mask::rw-,
// other::---"; false, with errno set, where the file system has none.
bool grant_access_list(const std::string& path, uid_t user);
// The access control list of PATH in its stored form; empty when it has none.
std::string access_list_of(const std::string& path);

// How a run reports that the line went away: a hang-up reads as an I/O error on a terminal.
inline const std::string line_gone = "(end of input|Input/output error)";

// What a failed run writes on standard error, as a regex to match it whole: MARKS (a regex;
// "" for none), then "vantrel: OBJECT: REASON" and a newline. OBJECT is taken as it is,
// REASON as a regex (line_gone, say).
std::regex failure_line(const std::string& object, const std::string& reason,
                        const std::string& marks = "");
// The regex of COUNT progress marks and their newline; "" for none.
std::string marks_pattern(std::size_t count);

// ARGS with every word that is a key of STANDS_FOR ("DEV", say) replaced by its value.
std::vector<std::string> substituted(std::vector<std::string> args,
                                     const std::map<std::string, std::string>& stands_for);

// The failure that CALL throws, if it throws one; any other exception goes on up.
inline std::optional<failure> failure_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const failure& failed) {
    return failed;
  }
  return std::nullopt;
}

std::string read_file(const std::string& path);
// The lines of TEXT, without their newlines; a last line without one counts too.
std::vector<std::string> split_lines(const std::string& text);
// A new file in memory holding DATA, open for reading and writing at its start.
int memory_file(const std::string& data);
void write_file(const std::string& path, const std::string& content);
bool same_settings(const termios& a, const termios& b);
// This process's file mode creation mask, read without changing it.
mode_t current_umask();
// The state letter of process PID as /proc shows it ('S', 'T', 'Z', ...); 0 once it is gone.
char process_state(pid_t pid);
// The line came back as the run found it: the same settings (unless the Portfolio HUNG_UP,
// which takes them with it), no claim left on it, and nothing but the request sent on it
// (EXTRA: what the Portfolio read after the request, an echo included).
void expect_line_as_found(const run_result& result, const std::string& extra, bool hung_up = false);
// Every entry of FOLDER, sorted, with its type, permission bits, link count and content (or
// link text): equal before and after a run that was to change nothing there.
std::string folder_state(const std::string& folder);
// The two length bytes of a block, low byte first.
std::string length_bytes(std::size_t n);
// The runs' stderr progress line: MARKS "+" then a newline.
std::string marks(std::size_t count);
// The drawings of a status line in SHOWN: the texts between a carriage return and the erase
// that ends them, the summary's included.
std::vector<std::string> drawings_of(const std::string& shown);

// What a platform unit may lack, for a test that needs it.
enum class platform_feature {
  serial_flags,          // the serial driver's flags, low_latency among them
  exclusive_query,       // asking whether another program has claimed a terminal
  controlling_terminal,  // telling the run's controlling terminal
  other_processes,       // other processes' descriptors, locks and program names
  descriptor_paths,      // where an open descriptor is now, and /proc's names of the table
  unnamed_files,         // received files with no name yet
  access_lists,          // access control lists
  append_only_flag,      // the append-only attribute
  pipe_or_fifo,          // telling an unnamed pipe from a FIFO
  tty_descriptions,      // descriptions of the terminal lines (sysfs)
  group_command,         // one command that adds a user to a group
  ports_by_dev_names,    // finding the ports by their names in /dev alone
};

// Why this build's platform unit lacks FEATURE; empty when it has it.
std::string platform_lacks(platform_feature feature);

}  // namespace vantrel::test

// Skips the test, with the reason, where this build's platform unit lacks FEATURE.
#define skip_unless_platform(feature)                                                  \
  if (const std::string why_skipped =                                                  \
          ::vantrel::test::platform_lacks(::vantrel::test::platform_feature::feature); \
      !why_skipped.empty())                                                            \
  GTEST_SKIP() << why_skipped

#endif
