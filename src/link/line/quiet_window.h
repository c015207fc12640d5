#ifndef VANTREL_LINK_LINE_QUIET_WINDOW_H
#define VANTREL_LINK_LINE_QUIET_WINDOW_H

#include <algorithm>
#include <chrono>

namespace vantrel {

// How long a line at BAUD bits per second (0: not known, taken as 9600) must stay silent
// before the Portfolio counts as done sending. Characters of 11 bits (start, 8 data, parity,
// stop) at the line's speed: at the Portfolio's speeds, 9600 and below, twenty of them, over
// 20 ms, more than the 16 ms that USB serial adapters may hold received bytes before passing
// them on. A faster line gets ten, and never less than 3 ms.
inline std::chrono::milliseconds quiet_window_at(unsigned long baud) {
  constexpr std::chrono::milliseconds floor{3};
  if (baud == 0) baud = 9600;
  const unsigned long characters = baud <= 9600 ? 20 : 10;
  const std::chrono::milliseconds window{(characters * 11 * 1000 + baud - 1) / baud};
  return std::max(floor, window);
}

}  // namespace vantrel

#endif
