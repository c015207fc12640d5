#ifndef VANTREL_CLI_USAGE_H
#define VANTREL_CLI_USAGE_H

#include <optional>
#include <ostream>
#include <string>
#include <system_error>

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
// tells the system's error when any of the text did not get there (an error code of 0 where
// the system gave none); none when all did.
std::optional<std::error_code> standard_output_failure();

// "write error: REASON" for FAILED, as GNU tools report it; "write error" alone for an error
// code of 0.
std::string write_error(const std::error_code& failed);

}  // namespace vantrel

#endif
