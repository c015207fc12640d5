#include "sim/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <syscall.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <system_error>
#include <utility>

extern char** environ;

namespace vantrel::sim {

pid_t start_program(const std::vector<std::string>& argv, const program_options& options) {
  std::vector<std::string> copies = argv;
  std::vector<char*> pointers;
  for (auto& arg : copies) pointers.push_back(arg.data());
  pointers.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  auto redirect = [&](int fd, const std::string& path, int flags) {
    if (path.empty()) {
      posix_spawn_file_actions_addclose(&actions, fd);
    } else {
      posix_spawn_file_actions_addopen(&actions, fd, path.c_str(), flags, 0644);
    }
  };
  // A session leader without a terminal takes the first it opens without O_NOCTTY; the
  // descriptor is then replaced by standard input.
  if (!options.terminal.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, options.terminal.c_str(), O_RDONLY, 0);
  }
  if (options.in_descriptor >= 0) {
    posix_spawn_file_actions_adddup2(&actions, options.in_descriptor, STDIN_FILENO);
  } else {
    redirect(STDIN_FILENO, options.in, O_RDONLY | O_NOCTTY);
  }
  redirect(STDOUT_FILENO, options.out, O_WRONLY | O_CREAT | O_TRUNC);
  redirect(STDERR_FILENO, options.err, O_WRONLY | O_CREAT | O_TRUNC);
  // Last, so that the paths above are found from the starter's folder.
  if (!options.folder.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.folder.c_str());
  }
  // The program starts with the default dispositions, whatever its starter set.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults, mask;
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ}) sigaddset(&defaults, s);
  // An ignored disposition passes to the program when the starter has it at the start.
  std::vector<std::pair<int, struct sigaction>> saved;
  for (int s : options.ignored) {
    sigdelset(&defaults, s);
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    if (sigaction(s, &ignore, &old) == 0) saved.emplace_back(s, old);
  }
  sigemptyset(&mask);
  for (int s : options.blocked) sigaddset(&mask, s);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &mask);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (options.own_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attributes, flags);

  std::vector<std::string> environment = options.environment;
  for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
  std::vector<char*> env_pointers;
  for (auto& entry : environment) env_pointers.push_back(entry.data());
  env_pointers.push_back(nullptr);

  pid_t pid = -1;
  int error =
      posix_spawnp(&pid, pointers[0], &actions, &attributes, pointers.data(), env_pointers.data());
  for (auto& [s, old] : saved) sigaction(s, &old, nullptr);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) throw std::system_error(error, std::generic_category(), argv[0]);
  return pid;
}

program_end wait_for_program(pid_t pid, std::chrono::steady_clock::duration deadline,
                             std::chrono::steady_clock::time_point started) {
  using clock = std::chrono::steady_clock;
  program_end end;
  // A descriptor that turns readable when the program ends: waiting on it with a time-out
  // notices the end at once, without polling.
  int ended = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline);
  pollfd watch{ended, POLLIN, 0};
  int ready;
  do {
    ready = ended < 0 ? 0 : poll(&watch, 1, static_cast<int>(left.count()));
  } while (ready < 0 && errno == EINTR);
  int status = 0;
  if (ended >= 0 && ready == 0) {
    end.killed = true;
    kill(pid, SIGKILL);
  }
  wait4(pid, &status, 0, &end.usage);
  if (ended >= 0) close(ended);
  end.elapsed = clock::now() - started;
  if (WIFEXITED(status)) end.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    end.signal = WTERMSIG(status);
    end.status = 128 + end.signal;
  }
  return end;
}

}  // namespace vantrel::sim
