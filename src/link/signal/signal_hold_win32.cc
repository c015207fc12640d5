#include "link/signal/signal_hold_win32.h"

#include <windows.h>

#include <csignal>
#include <span>

#include "link/signal/signal_hold.h"

namespace vantrel {
namespace {

// What a console event stands for, by <csignal>'s numbers: Ctrl-C is SIGINT, Ctrl-Break and
// the console's closing SIGBREAK.
constexpr signal_name terminating_table[] = {{SIGINT, "SIGINT"}, {SIGBREAK, "SIGBREAK"}};
constexpr int terminating_numbers[] = {SIGINT, SIGBREAK};

// The hold that the run and the console's handler share, and the count of outcome holds
// begun and not ended: the one state of the process that both threads touch, made at its
// first use.
struct event_hold {
  CRITICAL_SECTION section;
  int outcome_holds = 0;
  event_hold() { InitializeCriticalSection(&section); }
};

event_hold& shared_hold() {
  static event_hold hold;
  return hold;
}

}  // namespace

namespace console_events {

void enter() { EnterCriticalSection(&shared_hold().section); }

void leave() { LeaveCriticalSection(&shared_hold().section); }

bool outcome_final() { return shared_hold().outcome_holds > 0; }

}  // namespace console_events

constinit const std::span<const signal_name> terminating_signal_names{terminating_table};
constinit const std::span<const int> terminating_signal_numbers{terminating_numbers};

signals_held::signals_held() { console_events::enter(); }

signals_held::~signals_held() { console_events::leave(); }

// An event that comes while the outcome is final is ignored by the handler rather than made to
// wait: a handler that waited would keep the console's thread until the hold ends, and then end
// a finished run anyway, or wait past the exit, where Windows ends the process after a few
// seconds without the handler's word. Ignored, it is dropped as the POSIX hold drops a signal
// that comes then.
void outcome_hold::begin() {
  if (holding_) return;
  console_events::enter();
  ++shared_hold().outcome_holds;
  console_events::leave();
  holding_ = true;
}

outcome_hold::~outcome_hold() {
  if (!holding_ || end_ == at_end::keep_to_exit) return;
  console_events::enter();
  --shared_hold().outcome_holds;
  console_events::leave();
}

}  // namespace vantrel
