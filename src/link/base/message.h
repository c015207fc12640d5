#ifndef VANTREL_LINK_BASE_MESSAGE_H
#define VANTREL_LINK_BASE_MESSAGE_H

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

namespace vantrel {

// Added to the message of a run that fails or is interrupted once the request is out.
inline constexpr std::string_view restart_hint =
    "; the Portfolio's transfer program may need restarting";

// A path or name as a message shows it: an empty one as '', control bytes (below 0x20, and
// 0x7f) escaped as "\x1b" so that they never act on the terminal.
std::string shown(std::string_view object);
// TEXT with its control bytes escaped as shown() does, but an empty one left empty: for a
// name inside a message's own quotes.
std::string escaped(std::string_view text);

// The system's own text for an errno value.
std::string os_error(int error);
// The system's own text for an error of any system.
std::string os_error(const std::error_code& error);

// "1 byte" or "N bytes".
std::string byte_count(std::size_t count);

// A time-out in whole seconds, as "30 s".
std::string seconds_text(std::chrono::milliseconds timeout);

}  // namespace vantrel

#endif
