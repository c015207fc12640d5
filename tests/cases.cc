/*
 * Builds test bytes and the expected results of text conversion, on whole strings with no state
 * between calls.
 */
#include "cases.h"

#include <algorithm>
#include <cstddef>
#include <random>
#include <string>

namespace vantrel::test {

std::string every_byte_value(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    // Every value once in each run of 256, in an order that changes from run to run.
    bytes[i] = static_cast<char>(i % 256);
  }
  for (std::size_t start = 0; start < size; start += 256) {
    // Each run of 256 is shuffled by itself, so it keeps its full set of values; with 600 bytes
    // the last run is 512 to 599 and holds 0 to 87 once each.
    std::shuffle(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                 bytes.begin() + static_cast<std::ptrdiff_t>(std::min(size, start + 256)), random);
  }
  return bytes;
}

std::string as_host_text(const std::string& dos) {
  std::string text;
  for (std::size_t i = 0; i < dos.size(); ++i) {
    if (dos[i] == '\r' && i + 1 < dos.size() && dos[i + 1] == '\n') continue;
    text += dos[i];
  }
  // Only one Ctrl-Z goes: of two at the end, the first stays.
  if (!text.empty() && text.back() == '\x1A') text.pop_back();
  return text;
}

std::string as_dos_text(const std::string& host) {
  std::string text;
  for (std::size_t i = 0; i < host.size(); ++i) {
    if (host[i] == '\n' && (i == 0 || host[i - 1] != '\r')) text += '\r';
    text += host[i];
  }
  return text;
}

}  // namespace vantrel::test
