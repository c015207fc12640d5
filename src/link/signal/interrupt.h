#ifndef VANTREL_LINK_SIGNAL_INTERRUPT_H
#define VANTREL_LINK_SIGNAL_INTERRUPT_H

#include <string_view>

namespace vantrel {

// SIGPIPE and SIGXFSZ are ignored from here on, so that a write to a pipe whose reader has
// gone, or past the file size limit, fails and is reported like any other.
void ignore_write_signals();

// What a terminating signal must undo, registered by the parts that make it: the line
// registers its saved settings and its claim, the lock its file, a destination its
// temporary file (those in interrupt_posix.h, for their system types), the trace and the
// console their last words. There is one such record in the process, in plain, fixed storage
// that the handler reads, and only what has been completely written; every function may be
// called at any time. Without a scope handling signals, what is registered is only kept.
namespace interrupt {

// The request is out: from here on the message adds that the Portfolio's transfer program
// may need restarting.
void request_sent();

// The line is about to be opened: from here on the message names DEVICE, with the hint of
// request_sent() once the request is out.
void line_taken(std::string_view device);

// The line is given back, and what is left to do is the local file's: from here on the
// message names OBJECT, without the hint of request_sent().
void line_given_back(std::string_view object);

// A signal runs CALL(CONTEXT, SIGNAL) too, once the rest is undone and before the message:
// the last words of a trace. CALL must be async-signal-safe.
void on_signal_call(void (*call)(void*, int), void* context);
void forget_on_signal_call();

// A signal runs WRITE(TEXT) too, before the call above and the message: the console's text
// kept while the line is claimed, which may wait for its terminal once the line is put back.
// WRITE must be async-signal-safe.
void on_signal_write_kept_text(void (*write)(const void*), const void* text);
void forget_on_signal_write_kept_text();
// The console's line on standard error is open (its "+" marks, or a status line): a signal
// ends it with a newline too, after the kept text.
void on_signal_end_console_line();
void forget_on_signal_end_console_line();
// (Unlike the rest, these two follow the console: a scope's end does not forget them.)

// The run's handling of signals, made once by main with the name of the OBJECT it waits on
// first (the local file that a send reads before the line), before anything waits: from
// then on every terminating signal undoes what is registered, prints
// "vantrel: OBJECT: interrupted" (the device's name from line_taken() on) and ends the
// process by the same signal. A signal ignored
// on entry (as under nohup) stays ignored. At its end what is registered is forgotten and
// the signals get back the handling they had.
class scope {
 public:
  // Handles no signal; only forgets, at its end, what was registered meanwhile.
  scope() = default;
  explicit scope(std::string_view object);
  ~scope();
  scope(const scope&) = delete;
  scope& operator=(const scope&) = delete;
};

}  // namespace interrupt
}  // namespace vantrel

#endif
