#ifndef VANTREL_LINK_PLATFORM_SAVED_SIGNAL_MASK_H
#define VANTREL_LINK_PLATFORM_SAVED_SIGNAL_MASK_H

#include <cstddef>

namespace vantrel {

// A thread's mask of blocked signals, saved to be put back later: room of a fixed size that
// the system's code fills with its own set of signals and reads back. The system's header
// checks that its set fits.
struct saved_signal_mask {
  static constexpr std::size_t room = 128;
  unsigned char bytes[room] = {};
};

}  // namespace vantrel

#endif
