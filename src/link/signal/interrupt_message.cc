#include "link/signal/interrupt_message.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "link/base/message.h"

namespace vantrel {

std::size_t format_interrupt_message(char* out, std::size_t size, std::string_view object,
                                     std::string_view hint) {
  std::size_t at = 0;
  auto append = [&](std::string_view text) {
    const std::size_t n = std::min(text.size(), size - at);
    std::memcpy(out + at, text.data(), n);
    at += n;
  };
  append(interrupt_message_start);
  append(shown(object));
  at = std::min(at, size - (std::strlen(interrupt_message_end) + hint.size() + 1));
  append(interrupt_message_end);
  append(hint);
  append("\n");
  return at;
}

}  // namespace vantrel
