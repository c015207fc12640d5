#ifndef VANTREL_TESTS_PRELOAD_H
#define VANTREL_TESTS_PRELOAD_H

#include <string>

namespace vantrel::test {

// The environment entry that preloads LIBRARIES (paths separated by spaces) into a run of
// vantrel. In a sanitized build the sanitizers' runtime, where it is a library of its own,
// comes first, as it must.
inline std::string preload(const std::string& libraries) {
#if defined(VANTREL_SANITIZER_RUNTIME)
  return "LD_PRELOAD=" VANTREL_SANITIZER_RUNTIME " " + libraries;
#else
  return "LD_PRELOAD=" + libraries;
#endif
}

}  // namespace vantrel::test

#endif
