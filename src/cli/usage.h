#ifndef VANTREL_CLI_USAGE_H
#define VANTREL_CLI_USAGE_H

namespace vantrel {

// The start-up banner on standard output, flushed.
void print_banner();

// The usage text on standard error.
void print_usage();

// The help text on standard output.
void print_help();

// The version on standard output.
void print_version();

}  // namespace vantrel

#endif
