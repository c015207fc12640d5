#ifndef VANTREL_LINK_INTERRUPT_H
#define VANTREL_LINK_INTERRUPT_H

#include <signal.h>
#include <termios.h>

#include <string_view>

namespace vantrel {

// What a signal must undo before the process ends by it. Every function here may be called
// at any time; the handler reads only plain, fixed storage that lives until the process
// ends, and only what has been completely written.

// SIGPIPE and SIGXFSZ are ignored from here on, so that a write to a pipe whose reader has
// gone, or past the file size limit, fails and is reported like any other.
void ignore_write_signals();

// From here on every signal whose default ends the process (INT, TERM, HUP, QUIT, ALRM,
// USR1, USR2, VTALRM, PROF) undoes what is registered below, prints
// "vantrel: DEVICE: interrupted" and ends the process by the same signal. A signal ignored
// on entry (as under nohup) stays ignored.
void handle_interrupts(std::string_view device);

// Holds those signals back while it lives; one that arrives meanwhile is handled when it
// ends.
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

// The line on FD gets SAVED back, with pending input and output dropped, and its exclusive
// claim is released once claimed.
void restore_on_interrupt(int fd, const termios& saved);
void release_on_interrupt();
void forget_line_on_interrupt();

// Makes a new file from the mkostemp TEMPLATE, which ends in "XXXXXX", and registers it for
// removal with no moment between in which a signal could leave it behind. The descriptor,
// or -1 with errno set.
int make_file_removed_on_interrupt(char* name_template);
void forget_file_on_interrupt();

}  // namespace vantrel

#endif
