#ifndef VANTREL_LINK_SIGNAL_INTERRUPT_WIN32_H
#define VANTREL_LINK_SIGNAL_INTERRUPT_WIN32_H

// The parts of the record of interrupt.h that the Windows side adds: the line, which the
// console's handler puts back, and the handler's middle step, which the tests of the units that
// register with it run too.
namespace vantrel::interrupt {

// A console event runs PUT_BACK(PORT), which puts the line back as found, its held output
// dropped, not waited for. PORT must stay until forget_on_signal_line().
void on_signal_restore_line(void (*put_back)(void*), void* port);
void forget_on_signal_line();

// What the handler has armed now.
struct armed_parts {
  bool line = false;
  bool kept_text = false;
  bool console_line = false;
  bool call = false;
};
armed_parts armed();

// The handler's words before its message, for the event SIGNAL (SIGINT or SIGBREAK): the
// console's kept text, the newline that ends its open line, then the trace's last call; each
// only where it is armed.
void write_last_words(int signal);

}  // namespace vantrel::interrupt

#endif
