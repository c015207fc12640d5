/*
 * Writes the program's fixed texts and checks that standard output took them. Usage text and
 * argument errors go to standard error, help to standard output, and the banner to the stream its
 * caller picks. standard_output_failure() relies on errno, so it has to run straight after the
 * text, before another call can change that value; write_error() words its result.
 */
#include "cli/usage.h"

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "cli/process.h"
#include "cli/version.h"
#include "link/base/message.h"

namespace vantrel {

void print_banner(std::ostream& out) {
  // VANTREL_VERSION must be a string literal: it is joined to its neighbours at compile time.
  out << "Vantrel " VANTREL_VERSION " by Kestrum\n" << std::flush;
}

void print_usage() {
  std::cerr << "Call vantrel -[pg] <source> <destination> <Serial device>\n";
  std::cerr << "Use -g to fetch a file from the Portfolio.\n";
  std::cerr << "Use -p to send a file to the Portfolio.\n";
  std::cerr << "<source> is the source file, <destination> the name for destination file.\n";
}

void print_help_pointer() {
  std::cerr << "Try 'vantrel --help' for more information.\n" << std::flush;
}

// With usage false the output is two lines, the reason and the pointer to the help.
void print_argument_error(const std::string& reason, bool usage) {
  std::cerr << "vantrel: " << reason << '\n';
  if (usage) print_usage();
  print_help_pointer();
}

void print_help() {
  // One literal, joined at compile time, goes out in a single insertion. A failed write only marks
  // the stream here; standard_output_failure() finds it later.
  std::cout << "Usage: vantrel [OPTION]... -g NAME DEST DEVICE\n"
               "       vantrel [OPTION]... -p SOURCE NAME DEVICE\n"
               "       vantrel -l\n"
               "Move one file between this host and a Portfolio on the serial port DEVICE.\n"
               "\n"
               "  -g NAME DEST DEVICE    fetch the Portfolio's file NAME into the local file\n"
               "                         DEST (into a folder DEST under NAME's last part;\n"
               "                         - for standard output)\n"
               "  -p SOURCE NAME DEVICE  send the local file SOURCE (- for standard input) to\n"
               "                         the Portfolio as NAME, at most 65535 bytes\n"
               "\n"
               "Options, anywhere before --, their values joined or apart:\n"
               "  -t, --timeout SECONDS  give up when the Portfolio does not answer for this\n"
               "                         long; 0 waits for ever (default: 30)\n"
               "  -b, --speed BAUD       run the line at BAUD during the transfer (default:\n"
               "                         the port's own speed, as stty shows it)\n"
               "  -a, --text             the file is text: the Portfolio's CR LF line ends\n"
               "                         become LF and a final Ctrl-Z goes on a fetch, LF\n"
               "                         becomes CR LF on a send (default: every byte as it is)\n"
               "  -n, --no-clobber       keep an existing DEST: a fetch stores only a new file\n"
               "  -q, --quiet            print nothing but failures\n"
               "  -P, --progress         a status line on a terminal and a summary, no marks\n"
               "      --trace FILE       write every byte on the line, timed and in hex, to FILE\n"
               "      --clear-claim      as root, clear DEVICE's claim for exclusive use where\n"
               "                         no program holds its lock (as a killed run leaves it)\n"
               "  -l, --list             list the serial ports and exit\n"
               "  -h, --help             show this text and exit\n"
               "  -V, --version          show the version and exit\n"
               "  --                     end of the options\n"
               "\n"
               "A Portfolio name holds a backslash: quote it, as in 'C:\\REPORT.TXT'.\n"
               "DOS keeps 8.3 names: up to 8 characters, a dot and up to 3 more.\n"
               "Exit status: 0 moved, 1 bad arguments or a write error on standard output,\n"
               "2 refused before the exchange, 3 the line failed or the Portfolio did not\n"
               "answer, 4 the file could not be stored or the host itself failed (memory,\n"
               "descriptors), 5 the Portfolio sent an empty file and the destination was kept.\n"
               "See vantrel(1).\n"
            << std::flush;
}

// A value of 0 has no system reason to quote, and its message could read as success. On Linux,
// ENOSPC gives "write error: No space left on device".
std::string write_error(const std::error_code& failed) {
  return failed.value() == 0 ? "write error" : "write error: " + os_error(failed);
}

std::optional<std::error_code> standard_output_failure() {
  const auto last_error = [] { return std::error_code(errno, std::generic_category()); };
  // A failed write leaves the stream failed and its buffer dropped, so a later flush or
  // close succeeds: the reason is the errno of that write, which nothing has changed since.
  if (std::cout.fail()) return last_error();
  // Library calls need not reset errno when they succeed, so an old value could pass for this
  // failure's reason. Once cleared, a failure that sets none yields code 0.
  errno = 0;
  // cout comes first because by default its bytes pass through stdio, whose buffer fflush then
  // empties. The first test that fails stops the chain. ferror also catches an earlier stdio write
  // that failed.
  if (!std::cout.flush() || std::fflush(stdout) != 0 || std::ferror(stdout)) return last_error();
  // Some errors surface only at close, so a duplicate is closed and standard output itself stays
  // open.
  return close_copy_of_standard_output();
}

}  // namespace vantrel
