#ifndef VANTREL_LINK_BASE_WHOLE_NUMBER_H
#define VANTREL_LINK_BASE_WHOLE_NUMBER_H

#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

namespace vantrel {

// TEXT as a whole number in decimal digits and nothing else (no sign, no space); none when
// it is not one or is too large.
inline std::optional<unsigned long> whole_number(std::string_view text) {
  unsigned long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace vantrel

#endif
