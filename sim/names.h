#ifndef VANTREL_SIM_NAMES_H
#define VANTREL_SIM_NAMES_H

#include <optional>
#include <string>
#include <string_view>

namespace vantrel::sim {

// The file in the served folder that a name from the line stands for: its last component
// after any "\", "/" or ":". None for an empty name, "." or "..", or a name holding 0x00.
std::optional<std::string> drive_file_name(std::string_view name);

}  // namespace vantrel::sim

#endif
