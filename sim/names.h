#ifndef VANTREL_SIM_NAMES_H
#define VANTREL_SIM_NAMES_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::sim {

// The file in the served folder that a name from the line stands for: its last component
// after any "\", "/" or ":". None for an empty name, "." or "..", or a name holding 0x00.
std::optional<std::string> drive_file_name(std::string_view name);

// NAME as DOS stores it: its ASCII letters upper-cased, every other byte as it is.
std::string dos_stored_name(std::string_view name);

// The one of ENTRIES, the names in the served folder, that FILE stands for as DOS finds
// names, letter case aside. Of entries that differ in case only, the first in byte order:
// DOS's own upper-case spelling when the folder has it. None when no entry matches.
std::optional<std::string> matching_entry(const std::vector<std::string>& entries,
                                          std::string_view file);

}  // namespace vantrel::sim

#endif
