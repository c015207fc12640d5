// Preloaded into a run to stand for a SIGKILL in the instant between naming the new file and
// renaming it over the destination: the run kills itself at the rename of a hidden file of
// its own (".vantrel-..."); every other rename goes ahead.

#include <dlfcn.h>
#include <fcntl.h>

#include <csignal>
#include <cstring>

namespace {

bool new_file_of_a_store(const char* from) {
  const char* slash = std::strrchr(from, '/');
  return std::strncmp(slash ? slash + 1 : from, ".vantrel-", 9) == 0;
}

}  // namespace

extern "C" {

int renameat(int from_folder, const char* from, int to_folder, const char* to) {
  if (new_file_of_a_store(from)) raise(SIGKILL);
  using renameat_fn = int (*)(int, const char*, int, const char*);
  static const auto next = reinterpret_cast<renameat_fn>(dlsym(RTLD_NEXT, "renameat"));
  return next(from_folder, from, to_folder, to);
}

int rename(const char* from, const char* to) { return renameat(AT_FDCWD, from, AT_FDCWD, to); }
}
