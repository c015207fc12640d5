#ifndef VANTREL_TESTS_UART_CHECKSUM_H
#define VANTREL_TESTS_UART_CHECKSUM_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace vantrel::uart {

// FNV-1a, 64 bits, in hex: how the test machine tells the host what a file holds.
inline std::string checksum_text(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

}  // namespace vantrel::uart

#endif
