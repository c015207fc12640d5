// vantrel: fetch a file from, or send a file to, a Portfolio on a serial line.

#include <iostream>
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

// One line on standard error, ending a progress line already begun.
int report(const failure& failed) {
  if (progress_line_open()) progress_end();
  std::string line = "vantrel: ";
  if (!failed.object.empty()) line.append(failed.object).append(": ");
  line.append(failed.reason).append("\n");
  std::cerr << line << std::flush;
  return failed.status;
}

// The run, once the arguments have been read: one transfer on the link.
int transfer(const command_line& command) {
  print_banner();
  if (command.mode != "-g" && command.mode != "-p") {
    print_usage();
    return exit_status::usage;
  }
  open_link(command.device, command.link);
  if (command.mode == "-g") {
    fetch_branch(command.source, command.destination);
  } else {
    send_branch(command.source, command.destination);
  }
  close_link();
  return exit_status::ok;
}

}  // namespace

int main(int argc, char* argv[]) {
  // Standard error does not flush standard output first: text there reaches a pipe or a
  // file when it is flushed, or at exit.
  std::cerr.tie(nullptr);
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
      print_version();
      return exit_status::ok;
    case command_line::action::transfer:
      break;
  }
  try {
    return transfer(command);
  } catch (const failure& failed) {
    // The link closes, and the line gets its settings back, as the process-wide streams
    // are destroyed at exit.
    return report(failed);
  }
}
