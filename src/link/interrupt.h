#ifndef VANTREL_LINK_INTERRUPT_H
#define VANTREL_LINK_INTERRUPT_H

#include <signal.h>
#include <sys/types.h>
#include <termios.h>

#include <string>
#include <string_view>

namespace vantrel {

// SIGPIPE and SIGXFSZ are ignored from here on, so that a write to a pipe whose reader has
// gone, or past the file size limit, fails and is reported like any other.
void ignore_write_signals();

// What a terminating signal must undo, registered by the parts that make it: the line
// registers its saved settings and its claim, a destination its temporary file. Main holds
// the one registry of the run. The handler reads only plain, fixed storage, and only what
// has been completely written; every member may be called at any time.
class interrupt_cleanup {
 public:
  interrupt_cleanup();
  // Forgets what is registered and gives the signals back the handling they had.
  ~interrupt_cleanup();
  interrupt_cleanup(const interrupt_cleanup&) = delete;
  interrupt_cleanup& operator=(const interrupt_cleanup&) = delete;

  // From here on every signal whose default ends the process (INT, TERM, HUP, QUIT, ALRM,
  // USR1, USR2, VTALRM, PROF) undoes what is registered, prints
  // "vantrel: DEVICE: interrupted" and ends the process by the same signal. A signal ignored
  // on entry (as under nohup) stays ignored.
  void handle_signals(std::string_view device);
  // The request is out: from here on the message adds that the Portfolio's transfer program
  // may need restarting.
  void request_sent();

  // The line on FD gets SAVED back, with pending input and output dropped. SAVED is read
  // where it is, so it must stay until forget_line().
  void restore_line(int fd, const termios& saved);
  // The line's exclusive claim is to be released too.
  void release_line();
  void forget_line();

  // Makes a new file from the mkostemp TEMPLATE, which ends in "XXXXXX", and registers it
  // for removal with no moment between in which a signal could leave it behind. The
  // descriptor, or -1 with errno set.
  int make_removable_file(char* name_template);
  void forget_file();

  // The port's lock file at PATH is to be removed too, while it is still the file DEVICE
  // and INODE.
  void remove_lock(const std::string& path, dev_t device, ino_t inode);
  void forget_lock();
};

// Holds the terminating signals back while it lives; one that arrives meanwhile is handled
// when it ends.
class signals_held {
 public:
  signals_held();
  ~signals_held();
  signals_held(const signals_held&) = delete;
  signals_held& operator=(const signals_held&) = delete;

 private:
  sigset_t old_{};
};

// Holds those signals back until the process ends: from here on the run's outcome is final,
// and one that arrives is dropped at the exit.
void hold_signals_until_exit();

}  // namespace vantrel

#endif
