#ifndef VANTREL_LINK_INTERRUPT_H
#define VANTREL_LINK_INTERRUPT_H

#include <termios.h>

#include <string_view>

namespace vantrel {

// What a signal must undo before the process ends by it. Every function here may be called
// at any time; the handler reads only what has been completely written.

// SIGPIPE and SIGXFSZ are ignored from here on, so that a write to a pipe whose reader has
// gone, or past the file size limit, fails and is reported like any other.
void ignore_write_signals();

// From here on SIGINT, SIGTERM, SIGHUP and SIGQUIT undo what is registered below, print
// "vantrel: DEVICE: interrupted" and end the process by the same signal. A signal ignored on
// entry (as under nohup) stays ignored.
void handle_interrupts(std::string_view device);

// The line on FD gets SAVED back, and its exclusive claim is dropped when EXCLUSIVE.
void restore_on_interrupt(int fd, const termios& saved);
void release_on_interrupt(bool exclusive);
void forget_line_on_interrupt();

// The file at PATH, a file this run made, is removed. PATH must stay valid until forgotten.
void remove_on_interrupt(const char* path);
void forget_file_on_interrupt();

}  // namespace vantrel

#endif
