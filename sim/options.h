#ifndef VANTREL_SIM_OPTIONS_H
#define VANTREL_SIM_OPTIONS_H

#include <string>
#include <vector>

#include "sim/portfolio.h"

namespace vantrel::sim {

struct sim_command_line {
  portfolio_options portfolio;
  bool once = false;
  bool cooked = false;
  bool help = false;
};

// Parses vantrel-sim's arguments; throws std::invalid_argument with a message for bad ones.
sim_command_line parse_command_line(const std::vector<std::string>& args);

extern const char* const sim_usage;

}  // namespace vantrel::sim

#endif
