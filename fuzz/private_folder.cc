#include "private_folder.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>

#include "fuzz_check.h"

namespace vantrel::fuzz {
namespace {

std::string make_folder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantrel-fuzz-XXXXXX";
  check(mkdtemp(name.data()) != nullptr, "mkdtemp");
  return name;
}

}  // namespace

const std::string& private_folder() {
  // Never destroyed, so that the removal at the exit still finds the name.
  static const std::string* const folder = [] {
    const auto* made = new std::string(make_folder());
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(private_folder(), ignored);
    });
    return made;
  }();
  return *folder;
}

}  // namespace vantrel::fuzz
