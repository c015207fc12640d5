#ifndef VANTREL_CLI_OPTIONS_H
#define VANTREL_CLI_OPTIONS_H

#include <optional>
#include <string>
#include <vector>

#include "link/link.h"

namespace vantrel {

// What the command line asks for.
struct command_line {
  enum class action { transfer, help, version };
  action what = action::transfer;
  link_options link;
  // The mode word and the three arguments after it; later ones are ignored.
  std::string mode, source, destination, device;
};

// Reads ARGS, the arguments after the command name: options, then the mode word and its
// three arguments. Throws a failure with the usage status, its reason for the message, when
// they do not fit; the reason is empty when only the usage text is due.
command_line parse_command_line(const std::vector<std::string>& args);

}  // namespace vantrel

#endif
