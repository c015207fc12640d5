// Preloaded into a run to make memory run out: allocations of at least
// VANTREL_TEST_FAIL_ALLOC bytes fail, as they would with the machine's memory spent. With
// VANTREL_TEST_FAIL_ALLOC_EXACT=N only those of exactly N bytes fail, so that each large
// allocation can be made to fail on its own.

#include <cerrno>
#include <cstdlib>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);

namespace {

std::size_t setting(const char* name) {
  const char* text = std::getenv(name);
  return text ? std::strtoull(text, nullptr, 10) : 0;
}

bool must_fail(std::size_t size) {
  static const std::size_t limit = setting("VANTREL_TEST_FAIL_ALLOC");
  static const std::size_t exact = setting("VANTREL_TEST_FAIL_ALLOC_EXACT");
  return (limit > 0 && size >= limit) || (exact > 0 && size == exact);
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
