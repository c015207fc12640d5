#ifndef VANTREL_CLI_USAGE_H
#define VANTREL_CLI_USAGE_H

#include <ostream>

namespace vantrel {

// The banner, which is also the version, on OUT, flushed.
void print_banner(std::ostream& out);

// The usage text on standard error.
void print_usage();

// The help text on standard output.
void print_help();

}  // namespace vantrel

#endif
