#ifndef VANTREL_CLI_USAGE_H
#define VANTREL_CLI_USAGE_H

#include <ostream>
#include <string>

namespace vantrel {

// The banner, which is also the version, on OUT, flushed.
void print_banner(std::ostream& out);

// The usage text on standard error.
void print_usage();

// Where to read more, on a line of its own on standard error, as GNU tools end an argument
// error.
void print_help_pointer();

// Arguments that do not fit, on standard error: "vantrel: REASON", with USAGE the usage
// text, then where to read more.
void print_argument_error(const std::string& reason, bool usage);

// The help text on standard output.
void print_help();

// Called right after the text of --help, --version or --list: flushes standard output and
// gives "write error: REASON" when any of the text did not get there, as GNU tools report
// it; "" when all did.
std::string standard_output_error();

}  // namespace vantrel

#endif
