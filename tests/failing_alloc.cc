// Preloaded into a run to make memory run out: every allocation of at least
// VANTREL_TEST_FAIL_ALLOC bytes fails, as it would with the machine's memory spent.

#include <cerrno>
#include <cstddef>
#include <cstdlib>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);

namespace {

bool must_fail(std::size_t size) {
  static const std::size_t limit = [] {
    const char* text = std::getenv("VANTREL_TEST_FAIL_ALLOC");
    return text ? std::strtoull(text, nullptr, 10) : 0;
  }();
  return limit > 0 && size >= limit;
}

}  // namespace

void* malloc(std::size_t size) {
  if (must_fail(size)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(size);
}

void* realloc(void* pointer, std::size_t size) {
  if (must_fail(size)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_realloc(pointer, size);
}
}
