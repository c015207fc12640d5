/*
 * Keeps registered callbacks in memory and runs them only when a test asks. Two independent slots,
 * each a function pointer with its argument, last as long as the process, so a registration left
 * by one test is still there for the next. Registering overwrites a slot, and a null function
 * marks it empty.
 */
#include "interrupt_fake_win32.h"

#include "link/signal/interrupt.h"

namespace vantrel {
namespace {

struct registered_writer {
  void (*write)(const void*) = nullptr;
  const void* text = nullptr;
};

registered_writer& kept_text_writer() {
  static registered_writer writer;
  return writer;
}

struct registered_call {
  void (*call)(void*, int) = nullptr;
  void* context = nullptr;
};

registered_call& last_call() {
  static registered_call call;
  return call;
}

}  // namespace

void interrupt::on_signal_call(void (*call)(void*, int), void* context) {
  last_call() = {call, context};
}

void interrupt::forget_on_signal_call() { last_call() = {}; }

bool test::last_call_registered() { return last_call().call != nullptr; }

void test::make_registered_last_call(int signal) {
  // Copied first, so the call may forget or replace its own registration; running it does not
  // empty the slot.
  const registered_call call = last_call();
  if (call.call) call.call(call.context, signal);
}

void interrupt::on_signal_write_kept_text(void (*write)(const void*), const void* text) {
  kept_text_writer() = {write, text};
}

void interrupt::forget_on_signal_write_kept_text() { kept_text_writer() = {}; }

bool test::kept_text_registered() { return kept_text_writer().write != nullptr; }

void test::write_registered_kept_text() {
  const registered_writer writer = kept_text_writer();
  if (writer.write) writer.write(writer.text);
}

}  // namespace vantrel
