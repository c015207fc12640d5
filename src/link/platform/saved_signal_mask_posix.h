/*
 * Carries a sigset_t into the plain bytes of a saved_signal_mask and back, so that code which only
 * stores the mask needs no <signal.h>.
 */
#ifndef VANTREL_LINK_PLATFORM_SAVED_SIGNAL_MASK_POSIX_H
#define VANTREL_LINK_PLATFORM_SAVED_SIGNAL_MASK_POSIX_H

#include <signal.h>

#include <cstring>

#include "link/platform/saved_signal_mask.h"

namespace vantrel {

// Both copies below move sizeof(sigset_t) bytes, and a larger set would overrun the array.
static_assert(sizeof(sigset_t) <= saved_signal_mask::room,
              "a saved_signal_mask has no room for the system's sigset_t");

// Keeps MASK in SAVED. Async-signal-safe.
inline void save_mask(saved_signal_mask& saved, const sigset_t& mask) {
  std::memcpy(saved.bytes, &mask, sizeof mask);
}

// The mask that SAVED keeps. Async-signal-safe.
inline sigset_t saved_mask(const saved_signal_mask& saved) {
  sigset_t mask;
  std::memcpy(&mask, saved.bytes, sizeof mask);
  return mask;
}

}  // namespace vantrel

#endif
