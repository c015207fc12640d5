#include "link/signal/interrupt_win32.h"

#include <io.h>
#include <windows.h>

#include <csignal>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "link/base/message.h"
#include "link/signal/interrupt.h"
#include "link/signal/interrupt_message.h"
#include "link/signal/signal_hold.h"
#include "link/signal/signal_hold_win32.h"

namespace vantrel {
namespace {

// Windows has no event for a termination by request: an interrupt ends the process as a
// shell reports SIGINT's end.
constexpr UINT interrupted_status = 128 + SIGINT;
// The longest device or file name the message holds; a longer one is cut short.
constexpr std::size_t longest_shown = 4 * 32768;

// The one record of what a console event must undo and say. Each part is armed by an
// interrupt::on_signal_… call once it is filled in, and disarmed by the matching forget; the
// handler reads it under console_events::enter(), which every change of more than one field
// takes too. Plain data, so that it is still whole while the process exits.
struct event_record {
  // [Start of what the console's handler touches, in the order it takes it; and, beyond the
  // record, only what these point at.]

  // The line, put back as found (on_signal_restore_line).
  bool line_armed = false;
  void (*put_back_line)(void*) = nullptr;
  void* port = nullptr;
  // The console's text kept while the line is claimed (on_signal_write_kept_text), then a
  // newline that ends its open line (on_signal_end_console_line). Not forgotten at a scope's
  // end: they follow the console.
  bool kept_text_armed = false;
  void (*write_kept_text)(const void*) = nullptr;
  const void* kept_text = nullptr;
  bool console_line_open = false;
  // The trace's last words (on_signal_call).
  bool call_armed = false;
  void (*call)(void*, int) = nullptr;
  void* call_context = nullptr;
  // The message, before the request and after it, which adds a hint (the scope, line_taken,
  // line_given_back, request_sent).
  char message[2][sizeof interrupt_message_start + longest_shown + sizeof interrupt_message_end +
                  restart_hint.size() + 1] = {};
  std::size_t message_length[2] = {};
  bool after_request = false;

  // [End of what the console's handler touches.]

  // Whether the scope's handler is in place.
  bool handling = false;
};

event_record record;

// The hold of console_events for a block.
struct record_held {
  record_held() { console_events::enter(); }
  ~record_held() { console_events::leave(); }
  record_held(const record_held&) = delete;
  record_held& operator=(const record_held&) = delete;
};

void write_error(const char* text, std::size_t length) {
  while (length > 0) {
    const int n = _write(2, text, static_cast<unsigned>(length));
    if (n <= 0) return;
    text += n;
    length -= static_cast<std::size_t>(n);
  }
}

// Runs on the thread that Windows starts for the event, while the run goes on: the hold keeps
// the record still and, taken to the exit, keeps the run from reaching its outcome meanwhile.
BOOL WINAPI handle_event(DWORD event) {
  int signal_number = 0;
  switch (event) {
    case CTRL_C_EVENT:
      signal_number = SIGINT;
      break;
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      signal_number = SIGBREAK;
      break;
    default:
      return FALSE;
  }
  console_events::enter();
  // Too late to change how the run ended: dropped.
  if (console_events::outcome_final()) {
    console_events::leave();
    return TRUE;
  }
  if (record.line_armed) record.put_back_line(record.port);
  interrupt::write_last_words(signal_number);
  const int which = record.after_request ? 1 : 0;
  if (record.message_length[which]) {
    write_error(record.message[which], record.message_length[which]);
  }
  ExitProcess(interrupted_status);
}

// Builds "vantrel: DEVICE: interrupted", HINT and a newline into message WHICH, the device
// shown as every message shows it, cut short where it is too long.
void build_message(int which, std::string_view device, std::string_view hint) {
  record.message_length[which] =
      format_interrupt_message(record.message[which], sizeof record.message[which], device, hint);
}

}  // namespace

// Windows has neither SIGPIPE nor SIGXFSZ: a write to a pipe whose reader has gone, or past a
// quota, fails with an error of its own already.
void ignore_write_signals() {}

namespace interrupt {

scope::scope(std::string_view object) {
  {
    const record_held hold;
    build_message(0, object, "");
    build_message(1, object, restart_hint);
  }
  // A Ctrl-C ignored on entry stays ignored: Windows then gives it to no handler.
  if (!record.handling) record.handling = SetConsoleCtrlHandler(handle_event, TRUE) != 0;
}

scope::~scope() {
  const record_held hold;
  record.line_armed = false;
  record.call_armed = false;
  record.message_length[0] = record.message_length[1] = 0;
  record.after_request = false;
  if (record.handling) SetConsoleCtrlHandler(handle_event, FALSE);
  record.handling = false;
}

void request_sent() {
  const record_held hold;
  record.after_request = true;
}

void line_taken(std::string_view device) {
  const record_held hold;
  build_message(0, device, "");
  build_message(1, device, restart_hint);
}

void line_given_back(std::string_view object) {
  const record_held hold;
  build_message(0, object, "");
  record.after_request = false;
}

void on_signal_restore_line(void (*put_back)(void*), void* port) {
  const record_held hold;
  record.put_back_line = put_back;
  record.port = port;
  record.line_armed = true;
}

void forget_on_signal_line() {
  const record_held hold;
  record.line_armed = false;
}

void on_signal_call(void (*call)(void*, int), void* context) {
  const record_held hold;
  record.call = call;
  record.call_context = context;
  record.call_armed = true;
}

void forget_on_signal_call() {
  const record_held hold;
  record.call_armed = false;
}

void on_signal_write_kept_text(void (*write)(const void*), const void* text) {
  const record_held hold;
  record.write_kept_text = write;
  record.kept_text = text;
  record.kept_text_armed = true;
}

void forget_on_signal_write_kept_text() {
  const record_held hold;
  record.kept_text_armed = false;
}

void on_signal_end_console_line() {
  const record_held hold;
  record.console_line_open = true;
}

void forget_on_signal_end_console_line() {
  const record_held hold;
  record.console_line_open = false;
}

armed_parts armed() {
  const record_held hold;
  return {.line = record.line_armed,
          .kept_text = record.kept_text_armed,
          .console_line = record.console_line_open,
          .call = record.call_armed};
}

void write_last_words(int signal) {
  const record_held hold;
  // Once the line is put back, the console's text may wait: what it owes goes first, before
  // the trace's last call, which may write to the same stream.
  if (record.kept_text_armed) record.write_kept_text(record.kept_text);
  if (record.console_line_open) write_error("\n", 1);
  if (record.call_armed) record.call(record.call_context, signal);
}

}  // namespace interrupt
}  // namespace vantrel
