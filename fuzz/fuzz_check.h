#ifndef VANTREL_FUZZ_FUZZ_CHECK_H
#define VANTREL_FUZZ_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace vantrel::fuzz {

// Ends the run when CONDITION does not hold: libFuzzer takes the abort for a crash and keeps
// the input that made it.
inline void check(bool condition, std::string_view what) {
  if (condition) return;
  // Not std::cerr, which a target may have silenced.
  std::fputs(("fuzz check failed: " + std::string(what) + "\n").c_str(), stderr);
  std::abort();
}

}  // namespace vantrel::fuzz

#endif
