#ifndef VANTREL_LINK_REQUEST_H
#define VANTREL_LINK_REQUEST_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace vantrel {

inline constexpr std::uint8_t fetch_command = 0x67;  // "g"
inline constexpr std::uint8_t send_command = 0x70;   // "p"
inline constexpr std::size_t max_name_length = 255;

// Throws a failure when NAME is empty or does not fit the one-byte length of a request
// header.
// True when NAME starts with a drive letter and a colon not followed by a separator
// ("C:FOO"), as when the shell took the backslash of an unquoted "C:\FOO".
bool looks_like_lost_backslash(const std::string& name);

void require_name_fits(const std::string& name);

// The command byte, the name length and the name on link_out; not flushed.
void send_request(std::uint8_t command, const std::string& name);

}  // namespace vantrel

#endif
