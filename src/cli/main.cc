// vantrel: fetch a file from, or send a file to, a Portfolio on a serial line.

#include <exception>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "cli/options.h"
#include "cli/ports.h"
#include "cli/process.h"
#include "cli/usage.h"
#include "cli/version.h"
#include "link/base/exit_status.h"
#include "link/base/failure.h"
#include "link/base/message.h"
#include "link/console/console.h"
#include "link/line/link.h"
#include "link/line/link_options.h"
#include "link/path/local_path.h"
#include "link/path/path_status.h"
#include "link/signal/interrupt.h"
#include "link/signal/signal_hold.h"
#include "link/store/destination.h"
#include "link/trace/trace.h"
#include "link/transfer/fetch.h"
#include "link/transfer/run_context.h"
#include "link/transfer/send.h"

namespace {

using namespace vantrel;

// One line on standard error.
void say_error(const std::string& line) { std::cerr << "vantrel: " << line << '\n' << std::flush; }

// The trace's last line: the run's STATUS and MESSAGE. A trace that could not be written
// whole is told of when WARN; the run's status stays.
int end_trace(line_trace& trace, int status, const std::string& message, bool warn = true) {
  const std::string error = trace.end(status, message);
  if (!error.empty() && warn) {
    say_error("warning: " + shown(trace.path()) + ": the trace is incomplete: " + error);
  }
  return status;
}

// OBJECT as a message names it: the run's local file, as "-", as the standard stream it
// stands for, unless the device is named "-" too.
std::string object_shown(const std::string& object, const command_line& command) {
  if (object != "-" || local_name(command) != "-" || command.device == "-") return object;
  return command.mode == command_line::direction::send ? "standard input" : "standard output";
}

// One line on standard error, ending a progress line already begun, and the trace's last
// line.
int report(const failure& failed, const run_context& run, const command_line& command) {
  run.display.abandon();
  const std::string object = object_shown(failed.object, command);
  const std::string line = object.empty() ? failed.reason : object + ": " + failed.reason;
  say_error(line);
  // The link's scope has ended by now: the line is given back, or was never claimed.
  run.trace.line_given_back();
  return end_trace(run.trace, failed.status, "vantrel: " + line);
}

// The banner on standard output that did not get there ends the run before the line is
// touched. A reader that has gone (as with "| true") wanted none of it.
void check_standard_output(const console& display) {
  if (display.text() != &std::cout) return;
  const auto failed = standard_output_failure();
  if (failed && *failed != std::errc::broken_pipe) {
    throw failure{"", write_error(*failed), exit_status::write};
  }
}

// The reason, and the usage text or the pointer to --help.
int usage_error(const std::string& reason, bool usage = true) {
  print_argument_error(reason, usage);
  return exit_status::usage;
}

// The end of --help, --version or --list: their text got onto standard output whole, or the
// write error. A standard output found closed took none of it, when there was TEXT:
// /dev/null stood in for it. A reader that has gone (as with "| true") wanted none of it.
int text_written(const closed_descriptors& closed, bool text = true) {
  const bool lost = text && found_closed(closed, standard_stream::output);
  const auto failed =
      lost ? std::make_error_code(std::errc::bad_file_descriptor) : standard_output_failure();
  if (!failed || (!lost && *failed == std::errc::broken_pipe)) return exit_status::ok;
  say_error(write_error(*failed));
  return exit_status::write;
}

// Mistakes the run goes ahead despite.
void warn(const command_line& command) {
  for (const auto& operand : command.ignored) {
    say_error("warning: extra operand '" + escaped(operand) + "' ignored");
  }
  for (const auto& warning : portfolio_name_warnings(command)) say_error("warning: " + warning);
}

// Opens the trace that the command asks for, refusing a file that is the device or the
// run's local file, and a standard descriptor that CLOSED tells was closed.
void open_trace(const command_line& command, const closed_descriptors& closed, line_trace& trace) {
  const std::string& path = *command.trace;
  // ("-" is a file of that name here, not standard output.)
  if (path != "-") refuse_closed_descriptor(path, false, closed);
  const bool send = command.mode == command_line::direction::send;
  std::string local = local_name(command);
  if (local == "-") local = send ? "/dev/stdin" : "/dev/stdout";
  std::vector<std::string> local_files = {local};
  // A fetch into a folder makes its file there.
  if (!send && path_is_folder(local)) {
    try {
      local_files.push_back(fetched_file_path(local, command.source));
    } catch (const failure&) {
      // The fetch refuses the name itself, after the trace is open.
    }
  }
  trace.open(path, VANTREL_VERSION, command.device, command.link.timeout, local_files);
}

// The run, once the arguments have been read: one transfer on the link, traced into RUN.trace
// when the command asks for it. CLOSED tells which standard descriptors the run found closed.
// INTERRUPTS gets the handling of signals before the first wait.
int transfer(const command_line& command, const closed_descriptors& closed, const run_context& run,
             std::optional<interrupt::scope>& interrupts) {
  console& display = run.display;
  line_trace& trace = run.trace;
  const bool fetch = command.mode == command_line::direction::fetch;
  // The console keeps off the standard stream that carries the fetched file.
  const standard_stream carrier =
      fetch ? standard_stream_named(command.destination) : standard_stream::none;
  // With both streams one file, that file is the fetched one: only a failure goes there.
  const bool shared = carrier == standard_stream::output && standard_streams_shared();
  if (carrier == standard_stream::output) display.data_on_standard_output();
  if (shared) display.data_shared_with_standard_error();
  if (carrier == standard_stream::error) display.data_on_standard_error();
  if (std::ostream* text = display.text()) print_banner(*text);
  check_standard_output(display);
  if (command.mode == command_line::direction::unknown) {
    return usage_error(unknown_mode(command.mode_word));
  }
  const bool quiet_errors = carrier == standard_stream::error || shared;
  if (!quiet_errors) warn(command);
  refuse_swapped_names(command);
  refuse_unusable_name(command);
  refuse_closed_descriptor(local_name(command), !fetch, closed);
  refuse_kept_destination(command);
  // A pipe or a terminal to send from is read whole before the line is claimed; a signal
  // meanwhile names it.
  interrupts.emplace(object_shown(local_name(command), command));
  std::optional<std::string> piped;
  if (!fetch) piped = read_piped_source(command.source, command.device);
  // From here on, a signal names the line and undoes what the run has set up.
  interrupt::line_taken(command.device);
  if (command.trace) open_trace(command, closed, trace);
  link_options port = command.link;
  port.warnings = !quiet_errors;
  if (trace.is_open()) port.trace = &trace;
  std::unique_ptr<destination> fetched;
  {
    // Until the line is given back, no text waits for its terminal.
    const console_text_kept kept(display);
    link_session link(command.device, port);
    if (fetch) {
      fetched = fetch_branch(command.source, command.destination, run);
    } else {
      send_branch(command.source, command.destination, run, piped);
    }
    link.close();
    trace.line_given_back();
    // From here a signal names the local file, while the kept console text waits too.
    if (fetched) interrupt::line_given_back(object_shown(fetched->path(), command));
  }
  // What the fetched file's reader has not taken yet, at the reader's own pace.
  if (fetched) fetched->write_rest(run.final);
  // What the console kept went out before the trace's end, which may share its stream.
  return end_trace(trace, exit_status::ok, "ok", !quiet_errors);
}

// The local file of the run, which a failure of the machine is reported against.
std::string local_file_of(const command_line& command) { return shown(local_name(command)); }

}  // namespace

int main(int argc, char* argv[]) {
  // Its times count from here.
  line_trace trace;
  // Standard error does not flush standard output first: text there reaches a pipe or a
  // file when it is flushed, or at exit.
  std::cerr.tie(nullptr);
  const closed_descriptors closed = keep_standard_descriptors();
  ignore_write_signals();
  command_line command;
  try {
    command = parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
    if (command.what == command_line::action::transfer) refuse_shell_mistakes(command);
  } catch (const argument_error& bad_arguments) {
    return usage_error(bad_arguments.reason, bad_arguments.usage);
  }
  switch (command.what) {
    case command_line::action::help:
      print_help();
      return text_written(closed);
    case command_line::action::version:
      print_banner(std::cout);
      return text_written(closed);
    case command_line::action::list:
      return text_written(closed, print_ports(std::cout));
    case command_line::action::transfer:
      break;
  }
  // Whatever ends the run, the stack unwinds to here: the destination removes what it made,
  // and the link puts the line back as it was.
  console display(command.console);
  // From the store on, signals wait until the process exits: the line is back and the run's
  // last text written by then, and a signal is too late to change its outcome.
  outcome_hold final(outcome_hold::at_end::keep_to_exit);
  // The handling of signals, made before the run's first wait and kept past the report of a
  // failure to the end of the run.
  std::optional<interrupt::scope> interrupts;
  const run_context run{display, final, trace, command.transfer};
  try {
    return transfer(command, closed, run, interrupts);
  } catch (const argument_error& bad_arguments) {
    return usage_error(bad_arguments.reason, bad_arguments.usage);
  } catch (const failure& failed) {
    return report(failed, run, command);
  } catch (const std::bad_alloc&) {
    return report({local_file_of(command), "out of memory", exit_status::store}, run, command);
  } catch (const std::exception& error) {
    return report({local_file_of(command), error.what(), exit_status::store}, run, command);
  }
}
