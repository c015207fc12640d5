#ifndef VANTREL_LINK_PLATFORM_PLATFORM_H
#define VANTREL_LINK_PLATFORM_PLATFORM_H

// What vantrel needs of the system beyond POSIX, in one place. The build chooses one
// implementation (VANTREL_PLATFORM): platform_linux.cc asks Linux's kernel interfaces,
// platform_posix.cc does with POSIX alone and says "not known" where POSIX cannot tell.
// Each caller keeps a fallback for that answer, so that both builds behave the same where
// the system answers the same.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/platform/saved_signal_mask.h"

namespace vantrel::platform {

// The platform this build was configured for: "linux" or "posix".
std::string_view name();

// --- The serial line ---

// Low latency on: turns the low_latency flag of the line on FD on where its serial driver
// has one and it is off, calling BEFORE first with the driver's flags as they were, so that
// they can be put back. None for a line without the flag (a pseudo-terminal) or with it on
// already; else whether it was set.
std::optional<bool> set_low_latency(int fd, const std::function<void(int flags)>& before);
// Puts the line's serial flags back to FLAGS. Async-signal-safe.
void restore_serial_flags(int fd, int flags);
// Whether the transmitter of the serial port on FD has sent its last character; none where
// the driver does not tell (a pseudo-terminal, or a system without the request).
std::optional<bool> transmitter_empty(int fd);
// True when another program holds the terminal on FD for itself (TIOCEXCL); false where the
// system does not tell.
bool claimed_by_another(int fd);

// A drain cut at a deadline: a timer whose signal interrupts a tcdrain() of this thread at a
// moment. Where none can be made (made() is false), the drain asks the driver instead. The
// signal's handler and its unblocking last as long as the timer; the handler stays after it,
// for a signal still on its way.
class drain_timer {
 public:
  drain_timer();
  ~drain_timer();
  drain_timer(const drain_timer&) = delete;
  drain_timer& operator=(const drain_timer&) = delete;

  bool made() const { return made_; }
  // Goes off at WHEN, and every 10 ms after it in case the first went before the wait began.
  void arm(std::chrono::steady_clock::time_point when);
  void disarm();

 private:
  bool made_ = false;
  // Unused where the platform has no such timer.
  [[maybe_unused]] void* timer_ = nullptr;
  [[maybe_unused]] saved_signal_mask old_mask_;  // the thread's signal mask before
};

// --- The terminal of the run ---

// The terminal device behind the terminal open on FD where the system tells it (through
// /dev/tty that is the terminal it stands for); none where it does not.
std::optional<dev_t> terminal_behind(int fd);
// True when the terminal open on FD, the device LINE, is the run's controlling terminal.
bool is_controlling_terminal(int fd, dev_t line);

// --- The run's own descriptors named by a path ---

// True when the opened FOLDER is on the file system of process descriptors, whose entries
// are descriptors and magic links, not files to replace.
bool in_descriptor_file_system(int folder);
// True when the opened FOLDER, on that file system, is this run's own table of descriptors,
// whose entries' names are its descriptors' numbers.
bool own_descriptor_table(int folder);
// A path that names the run's descriptor FD, as /dev/fd/FD does.
std::string descriptor_path(int fd);
// Where the open FD is now, a path; empty where the system does not tell.
std::string path_of_descriptor(int fd);
// True when PATH lies in the file system of processes, whose entries name descriptors and
// processes, not devices.
bool in_process_file_system(std::string_view path);
// The file open on FD opened anew, with a file description of its own, with FLAGS; -1 with
// errno set where that cannot be done.
int reopen_descriptor(int fd, int flags);
// True when FD is the master side of a pseudo-terminal, which opens anew as another one.
bool is_pseudo_terminal_master(int fd);
// (A descriptor that a held-back signal wakes: signal_descriptor_posix.h.)

// --- Folders and devices ---

// The folder NAME, relative to AT, opened for looking up and working in it, and for nothing
// else (where the system allows, even without the right to read it); -1 with errno set.
int open_folder_to_work_in(int at, const char* name);
// The major and minor numbers of the device DEVICE.
unsigned device_major(dev_t device);
unsigned device_minor(dev_t device);
// True when the character device DEVICE (its st_rdev) is a memory device, as /dev/null and
// /dev/zero are, which no program takes for a port.
bool is_memory_device(dev_t device);

// --- Received files ---

// A received file with no name yet, in the folder NAMED relative to AT (a folder's
// descriptor, or AT_FDCWD), open for writing with MODE; -1 with errno set (EOPNOTSUPP where
// the system has no such files) when there is none.
int open_unnamed_file(int at, const char* named, mode_t mode);
// Gives the unnamed file on FD the name NAME relative to AT, never over a file that stands
// there. -1, with errno set, where it cannot.
int link_unnamed_file(int fd, int at, const char* name);
// Renames FROM to TO unless a file stands at TO. -1, with errno set (EEXIST, or EOPNOTSUPP
// where the system cannot do it in one step, EINVAL where the file system cannot), where it
// does not.
int rename_no_replace(const char* from, const char* to);
// The same for FROM and TO in the folder AT.
int rename_no_replace_at(int at, const char* from, const char* to);
// True when the file NAME in FOLDER carries an access control list beyond its permission
// bits; PATH names it too, for a system that cannot reach it through the folder. False
// where the system cannot tell.
bool has_access_list(int folder, const std::string& name, const std::string& path);
// True when the file NAME in FOLDER is append-only; false where the system cannot tell.
bool append_only(int folder, const std::string& name);
// True when FD is an unnamed pipe, as a shell's `|` makes, rather than a FIFO; false where
// the system cannot tell them apart.
bool is_unnamed_pipe(int fd);
// Fills BYTES with COUNT random bytes without waiting; false where the system gives none.
bool random_bytes(unsigned char* bytes, std::size_t count);

// --- The holder of a port ---

// A process other than this one with a descriptor open on the terminal device DEVICE (its
// st_rdev); 0 when none is visible, or where the system does not show other processes'
// descriptors.
pid_t process_holding(dev_t device);
// Every such process, in the order the system lists them; empty as above.
std::vector<pid_t> processes_holding(dev_t device);
// The process that holds a lock on the file INODE of the file system FILE_SYSTEM while it has
// the file open, a flock()'s holder before a record lock's; 0 when none is visible, or where
// the system does not tell.
pid_t lock_holder(dev_t file_system, ino_t inode);
// Whether a process other than this one holds a lock of any kind (a flock(), a record lock)
// on that file, by the system's table of locks; none where the system does not tell.
std::optional<bool> lock_held(dev_t file_system, ino_t inode);
// The name of the program that runs as process PID, as the system gives it; empty where it
// does not tell.
std::string program_name(pid_t pid);

// --- The ports of this machine ---

// The folder, under ROOT, where the system describes its terminal lines, one folder each
// (sysfs's tty class); empty where there is none, and the ports are then found by their
// names in /dev.
std::string tty_descriptions(const std::string& root);
// What NAME, in /dev, names by its name alone.
enum class port_name {
  none,  // no serial port
  port,  // a serial port: a USB adapter's, or one the system makes only for a real port
  uart,  // a UART's, made whether or not hardware is behind it: its description tells
};
port_name serial_port_name(std::string_view name);

// --- Hints ---

// The command that adds the user to GROUP, for a hint; empty where there is no one command.
std::string join_group_command(const std::string& group);

}  // namespace vantrel::platform

#endif
