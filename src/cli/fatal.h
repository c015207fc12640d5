#ifndef VANTREL_CLI_FATAL_H
#define VANTREL_CLI_FATAL_H

#include <string>
#include <string_view>

namespace vantrel {

// Ends a progress line already begun, prints "vantrel: OBJECT: REASON" on standard error and
// ends the run with STATUS. The process-wide streams close, and the port is restored, on the
// way out.
[[noreturn]] void fatal(std::string_view object, std::string_view reason, int status);

// The system's own text for an errno value.
std::string os_error(int error);

}  // namespace vantrel

#endif
