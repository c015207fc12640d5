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
    std::shuffle(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                 bytes.begin() + static_cast<std::ptrdiff_t>(std::min(size, start + 256)), random);
  }
  return bytes;
}

}  // namespace vantrel::test
