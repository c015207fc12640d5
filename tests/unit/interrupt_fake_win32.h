#ifndef VANTREL_TESTS_UNIT_INTERRUPT_FAKE_WIN32_H
#define VANTREL_TESTS_UNIT_INTERRUPT_FAKE_WIN32_H

// The record of what an interrupt undoes, as the in-process tests of the Windows units see
// it: interrupt_fake_win32.cc defines the calls of link/signal/interrupt.h that those units
// make, and keeps what they register for the test to look at and run, as the console's Ctrl-C
// handler would.
namespace vantrel::test {

// True while the console's kept text is registered for Ctrl-C to write.
bool kept_text_registered();
// Writes the registered kept text, as Ctrl-C would; nothing when none is registered.
void write_registered_kept_text();

// True while a last call (the trace's last words) is registered for Ctrl-C to make.
bool last_call_registered();
// Makes the registered last call with SIGNAL, as Ctrl-C would; nothing when none is.
void make_registered_last_call(int signal);

}  // namespace vantrel::test

#endif
