/*
 * Recognises COM port names by their text alone and turns the number into an identity that
 * refuse_the_device_itself() can compare; com_port_identity() leaves all parsing to
 * com_port_number().
 */
#include "link/path/com_name_win32.h"

#include <cctype>
#include <cstddef>
#include <optional>
#include <string_view>

#include "link/path/file_identity.h"

namespace vantrel {

std::optional<unsigned long> com_port_number(std::string_view path) {
  if (path.starts_with("\\\\.\\") || path.starts_with("//./")) path.remove_prefix(4);
  constexpr std::string_view word = "COM";
  // Up to 9 digits: any port number, and no overflow.
  if (path.size() <= word.size() || path.size() > word.size() + 9) return std::nullopt;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(path[i])) != word[i]) return std::nullopt;
  }
  const std::string_view digits = path.substr(word.size());
  // Keeps one spelling per port: COM05 is turned away, and COM0 with it. The size check above
  // guarantees that front() has a character to read.
  if (digits.front() == '0') return std::nullopt;
  unsigned long number = 0;
  for (const char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    // COM12 gives 1, then 1 * 10 + 2 = 12.
    number = number * 10 + static_cast<unsigned long>(c - '0');
  }
  return number;
}

file_identity com_port_identity(std::string_view path) {
  const std::optional<unsigned long> number = com_port_number(path);
  if (!number) return {};
  file_identity port;
  port.character_device = true;
  port.special_device = *number;
  return port;
}

}  // namespace vantrel
