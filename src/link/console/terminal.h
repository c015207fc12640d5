#ifndef VANTREL_LINK_CONSOLE_TERMINAL_H
#define VANTREL_LINK_CONSOLE_TERMINAL_H

#include <memory>

namespace vantrel {

// What the console asks of the terminal that its progress goes to, standard error's.

// True when standard error is a terminal.
bool standard_error_is_terminal();

// The columns of standard error's terminal; 0 when it does not say.
unsigned standard_error_columns();

// A watch on the terminal's size while it lives: resized() tells when to ask for its columns
// again.
class resize_watch {
 public:
  resize_watch();
  ~resize_watch();
  resize_watch(const resize_watch&) = delete;
  resize_watch& operator=(const resize_watch&) = delete;

  // True when the size may have changed since the last time it said so.
  bool resized();

 private:
  struct before;  // how the system told of a change before the watch; none where it failed
  std::unique_ptr<before> before_;
};

}  // namespace vantrel

#endif
