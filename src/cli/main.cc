// vantrel: fetch a file from, or send a file to, a Portfolio on a serial line.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/usage.h"
#include "link/exit_status.h"
#include "link/failure.h"
#include "link/fetch.h"
#include "link/interrupt.h"
#include "link/link.h"
#include "link/progress.h"
#include "link/send.h"

namespace {

using namespace vantrel;

// A closed standard descriptor would be taken by the device, and console text would then go
// on the line. Park /dev/null on any that is closed.
void keep_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    // Opens take the lowest free descriptor, so this lands on FD itself.
    if (null >= 0 && null != fd) ::close(null);
  }
}

// One line on standard error, ending a progress line already begun.
int report(const failure& failed) {
  if (progress_line_open()) progress_end();
  std::string line = "vantrel: ";
  if (!failed.object.empty()) line.append(failed.object).append(": ");
  line.append(failed.reason).append("\n");
  std::cerr << line << std::flush;
  return failed.status;
}

// The run, once the arguments have been read: one transfer on the link. CLEANUP holds what
// a signal must undo meanwhile.
int transfer(const command_line& command, interrupt_cleanup& cleanup) {
  print_banner(std::cout);
  if (command.mode != "-g" && command.mode != "-p") {
    print_usage();
    return exit_status::usage;
  }
  cleanup.handle_signals(command.device);
  link_session link(command.device, command.link, cleanup);
  if (command.mode == "-g") {
    fetch_branch(command.source, command.destination, cleanup);
  } else {
    send_branch(command.source, command.destination);
  }
  link.close();
  return exit_status::ok;
}

// The local file of the run, which a failure of the machine is reported against.
std::string local_file_of(const command_line& command) {
  return shown(command.mode == "-p" ? command.source : command.destination);
}

}  // namespace

int main(int argc, char* argv[]) {
  // Standard error does not flush standard output first: text there reaches a pipe or a
  // file when it is flushed, or at exit.
  std::cerr.tie(nullptr);
  keep_standard_descriptors();
  ignore_write_signals();
  command_line command;
  try {
    command = parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const failure& bad_arguments) {
    if (!bad_arguments.reason.empty()) report(bad_arguments);
    print_usage();
    return exit_status::usage;
  }
  switch (command.what) {
    case command_line::action::help:
      print_help();
      return exit_status::ok;
    case command_line::action::version:
      print_banner(std::cout);
      return exit_status::ok;
    case command_line::action::transfer:
      break;
  }
  // Whatever ends the run, the stack unwinds to here: the destination removes what it made,
  // and the link puts the line back as it was.
  interrupt_cleanup cleanup;
  try {
    return transfer(command, cleanup);
  } catch (const failure& failed) {
    return report(failed);
  } catch (const std::bad_alloc&) {
    return report({local_file_of(command), "out of memory", exit_status::store});
  } catch (const std::exception& error) {
    return report({local_file_of(command), error.what(), exit_status::store});
  }
}
