#ifndef VANTREL_LINK_BASE_FAILURE_H
#define VANTREL_LINK_BASE_FAILURE_H

#include <string>
#include <string_view>

namespace vantrel {

// A run that cannot go on: what failed, why, and the exit status it ends with. Thrown where
// the failure is found and caught once, in main, which prints it as
// "vantrel: OBJECT: REASON". Destructors on the way up restore the line and remove what the
// failed run made.
struct failure {
  std::string object;
  std::string reason;
  int status;
};

// Throws the failure of OBJECT, a path or name, for REASON, ending the run with STATUS.
[[noreturn]] void fail(std::string_view object, std::string reason, int status);
// Throws the refusal of OBJECT before the exchange, with the set-up status.
[[noreturn]] void refuse(std::string_view object, std::string reason);

}  // namespace vantrel

#endif
