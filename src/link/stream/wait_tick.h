#ifndef VANTREL_LINK_STREAM_WAIT_TICK_H
#define VANTREL_LINK_STREAM_WAIT_TICK_H

#include <chrono>
#include <functional>
#include <utility>

namespace vantrel {

// What a long wait calls now and then, so that it can show it goes on: CALL, EVERY often;
// none when CALL is empty.
struct wait_tick {
  std::function<void()> call;
  std::chrono::milliseconds every{0};
};

// A tick as one wait keeps it: when it is next due, and the call once it is.
class ticker {
 public:
  using clock = std::chrono::steady_clock;

  ticker() = default;
  explicit ticker(wait_tick tick)
      : tick_(std::move(tick)),
        next_(tick_.call ? clock::now() + tick_.every : clock::time_point::max()) {}

  explicit operator bool() const { return static_cast<bool>(tick_.call); }
  // When the tick is next due; never when there is none.
  clock::time_point next() const { return next_; }
  // Calls the tick when it is due, and sets when it is due again.
  void call_when_due() {
    const auto now = clock::now();
    if (!tick_.call || now < next_) return;
    tick_.call();
    next_ = now + tick_.every;
  }

 private:
  wait_tick tick_;
  clock::time_point next_ = clock::time_point::max();
};

}  // namespace vantrel

#endif
