#ifndef VANTREL_LINK_TRANSFER_DOS_NAME_H
#define VANTREL_LINK_TRANSFER_DOS_NAME_H

#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

// What DOS makes of a Portfolio name: a drive ("C:"), then folders and the file, each part
// up to 8 characters, a dot and up to 3 more, of the characters DOS allows. The name itself
// always goes on the line as given; these only tell what is wrong with it.

// True when NAME starts with a drive: a letter and a colon ("C:"), with or without more.
bool has_drive(std::string_view name);

// True when NAME holds a wildcard, '*' or '?'.
bool has_wildcard(std::string_view name);

// True when DOS keeps PART, one folder or file name, whole: up to 8 characters, a dot and up
// to 3 more, with something before the dot.
bool dos_keeps_whole(std::string_view part);

// The name as DOS keeps it: each part cut to 8.3, its letters in upper case. Empty when
// DOS's cut cannot be told: a part with two dots or nothing before its dot, or a character
// DOS forbids.
std::string dos_kept_name(std::string_view name);

// The reasons for warnings about NAME, each naming what DOS keeps: the characters it
// forbids, parts beyond 8.3. In a FETCH the Portfolio looks the name up, and its wildcards
// are left to the caller; otherwise it stores the file under it.
std::vector<std::string> dos_name_warnings(std::string_view name, bool fetch);

}  // namespace vantrel

#endif
