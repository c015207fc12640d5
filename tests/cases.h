#ifndef VANTREL_TESTS_CASES_H
#define VANTREL_TESTS_CASES_H

// What the tests of every kind use to make their cases. No system in it: the in-process
// tests of the neutral units build for Windows with this alone.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace vantrel::test {

// Names a parameterised case after its "name" field.
struct case_name {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& c) const {
    return c.param.name;
  }
};

// SIZE bytes from a seeded generator; from 256 bytes on every byte value is there.
std::string every_byte_value(std::size_t size, unsigned seed = 1);

}  // namespace vantrel::test

#endif
