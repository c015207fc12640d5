// Preloaded into a run to stand for a SIGKILL in the instant between naming the new file and
// renaming it over the destination: the run kills itself at its first rename.

#include <csignal>

extern "C" {

int rename(const char*, const char*) { return raise(SIGKILL); }
int renameat(int, const char*, int, const char*) { return raise(SIGKILL); }
int renameat2(int, const char*, int, const char*, unsigned) { return raise(SIGKILL); }
}
