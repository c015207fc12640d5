#ifndef VANTREL_TESTS_CASES_H
#define VANTREL_TESTS_CASES_H

// What the tests of every kind use to make their cases and check their failures. No system
// in it: the in-process tests of the neutral units build for Windows with this alone.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "link/base/failure.h"

namespace vantrel::test {

// Names a parameterised case after its "name" field.
struct case_name {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& c) const {
    return c.param.name;
  }
};

// The failure that CALL throws, if it throws one; any other exception goes on up.
inline std::optional<failure> failure_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const failure& failed) {
    return failed;
  }
  return std::nullopt;
}

// SIZE bytes from a seeded generator; from 256 bytes on every byte value is there.
std::string every_byte_value(std::size_t size, unsigned seed = 1);

}  // namespace vantrel::test

#endif
