/*
 * Turns names, errors, times and counts into message text; shown() adds only the empty case to
 * escaped().
 */
#include "link/base/message.h"

#include <cstring>

namespace vantrel {

std::string escaped(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // As a signed char, a byte from 0x80 up would compare below 0x20 and be escaped; unsigned,
    // UTF-8 passes unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      out += c;
    } else {
      out += "\\x";
      // High digit first: 0x1b gives 1, then b.
      out += hex[byte >> 4];
      out += hex[byte & 0xf];
    }
  }
  return out;
}

std::string shown(std::string_view object) {
  return object.empty() ? std::string("''") : escaped(object);
}

std::string os_error(int error) { return std::strerror(error); }

std::string os_error(const std::error_code& error) { return error.message(); }

std::string seconds_text(std::chrono::milliseconds timeout) {
  // The cast drops any fraction: 1500 ms reads "1 s".
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) + " s";
}

std::string byte_count(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

}  // namespace vantrel
