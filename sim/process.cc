#include "sim/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <system_error>
#include <thread>

extern char** environ;

namespace vantrel::sim {

pid_t start_program(const std::vector<std::string>& argv, const program_streams& streams) {
  std::vector<std::string> copies = argv;
  std::vector<char*> pointers;
  for (auto& arg : copies) pointers.push_back(arg.data());
  pointers.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, streams.in.c_str(),
                                   O_RDONLY | O_NOCTTY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, streams.out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, streams.err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The program starts with the default dispositions, whatever its starter set.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, s);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  int error = posix_spawnp(&pid, pointers[0], &actions, &attributes, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) throw std::system_error(error, std::generic_category(), argv[0]);
  return pid;
}

program_end wait_for_program(pid_t pid, std::chrono::steady_clock::duration deadline) {
  using clock = std::chrono::steady_clock;
  program_end end;
  auto start = clock::now();
  int status = 0;
  for (;;) {
    pid_t done = wait4(pid, &status, WNOHANG, &end.usage);
    if (done == pid) break;
    if (clock::now() - start > deadline) {
      end.killed = true;
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &end.usage);
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  end.elapsed = clock::now() - start;
  if (WIFEXITED(status)) end.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    end.signal = WTERMSIG(status);
    end.status = 128 + end.signal;
  }
  return end;
}

}  // namespace vantrel::sim
