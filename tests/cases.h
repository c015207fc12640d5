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

// DOS text as a host file, spelt out plainly and apart from vantrel's own conversion: every
// CR LF, read from the left, becomes LF, and then one Ctrl-Z at the very end goes.
std::string as_host_text(const std::string& dos);
// A host file as DOS text: every LF that does not follow a CR gets one.
std::string as_dos_text(const std::string& host);

}  // namespace vantrel::test

#endif
