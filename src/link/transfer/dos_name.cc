/*
 * Checks a Portfolio file name against DOS's 8.3 rules and works out what DOS would make of it, as
 * text alone, with no access to the line or a disk. The name is split into parts after its drive;
 * one pass looks for forbidden characters, another for parts that are too long or have an unclear
 * dot. The warnings join both results and quote the shortened name where it can be told. An empty
 * kept name means "cannot be told", so callers must test for it before showing it.
 */
#include "link/transfer/dos_name.h"

#include <algorithm>
#include <cctype>
#include <cstddef>

#include "link/base/message.h"

namespace vantrel {
namespace {

// Besides letters, digits and the bytes from 0x80 on, which the Portfolio's code page holds.
constexpr std::string_view allowed_marks = "$&#@!%'()-{}_`^~";
constexpr std::size_t base_length = 8;
constexpr std::size_t extension_length = 3;

bool allowed(char c) {
  const auto byte = static_cast<unsigned char>(c);
  // The test for 0x80 comes first, so isalnum sees ASCII values only. A space is in none of the
  // three groups and counts as forbidden.
  return byte >= 0x80 || std::isalnum(byte) || allowed_marks.find(c) != std::string_view::npos;
}

bool wildcard(char c) { return c == '*' || c == '?'; }

// The folder and file parts after the drive, split at '\\' and '/'; a part with no name of
// its own ("", ".", "..") is left out.
std::vector<std::string_view> parts_of(std::string_view name) {
  if (has_drive(name)) name.remove_prefix(2);
  // The parts are views into the caller's text and must not outlive it.
  std::vector<std::string_view> parts;
  while (!name.empty()) {
    const std::size_t cut = name.find_first_of("\\/");
    const std::string_view part = name.substr(0, cut);
    if (!part.empty() && part != "." && part != "..") parts.push_back(part);
    if (cut == std::string_view::npos) break;
    name.remove_prefix(cut + 1);
  }
  return parts;
}

// True when DOS's cut of PART can be told: one dot at most, and something before it.
bool cut_is_plain(std::string_view part) {
  return std::count(part.begin(), part.end(), '.') <= 1 && !part.starts_with('.');
}

bool fits_8_3(std::string_view part) {
  const std::size_t dot = part.find('.');
  const std::size_t base = std::min(dot, part.size());
  // For "a.text" the dot is at 1 and the size is 6, so the extension counts 4 and does not fit;
  // "a." counts 0 and does.
  const std::size_t extension = dot == std::string_view::npos ? 0 : part.size() - dot - 1;
  return cut_is_plain(part) && base <= base_length && extension <= extension_length;
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // ASCII letters only: bytes from 0x80 on stay as they are.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// "'A'", "'A' and 'B'", "'A', 'B' and 'C'".
std::string quoted_list(const std::string& characters) {
  std::string text;
  for (std::size_t i = 0; i < characters.size(); ++i) {
    if (i > 0) text += i + 1 == characters.size() ? " and " : ", ";
    text += "'" + escaped(characters.substr(i, 1)) + "'";
  }
  return text;
}

// The characters of NAME's parts that DOS forbids, each once; wildcards too unless FETCH.
std::string forbidden_in(std::string_view name, bool fetch) {
  std::string found;
  for (const std::string_view part : parts_of(name)) {
    for (const char c : part) {
      // Dots pass here, however many; cut_is_plain judges them.
      if (allowed(c) || c == '.' || (fetch && wildcard(c))) continue;
      if (found.find(c) == std::string::npos) found += c;
    }
  }
  return found;
}

}  // namespace

bool has_drive(std::string_view name) {
  return name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':';
}

bool dos_keeps_whole(std::string_view part) { return fits_8_3(part); }

bool has_wildcard(std::string_view name) { return std::any_of(name.begin(), name.end(), wildcard); }

std::string dos_kept_name(std::string_view name) {
  // Wildcards count as forbidden here even for a fetch, so a pattern has no kept name.
  if (!forbidden_in(name, false).empty()) return "";
  std::string kept;
  if (has_drive(name)) {
    kept = upper(name.substr(0, 2));
    name.remove_prefix(2);
  }
  for (;;) {
    const std::size_t cut = name.find_first_of("\\/");
    const std::string_view part = name.substr(0, cut);
    // Kept as written, so that doubled separators and relative steps survive; cut_is_plain would
    // refuse "." and "..".
    if (part.empty() || part == "." || part == "..") {
      kept += part;
    } else {
      if (!cut_is_plain(part)) return "";
      const std::size_t dot = part.find('.');
      kept += upper(part.substr(0, std::min(dot, base_length)));
      // The 1 is for the dot: "c:\docs\longfilename.text" becomes "C:\DOCS\LONGFILE.TEX".
      if (dot != std::string_view::npos) kept += upper(part.substr(dot, 1 + extension_length));
    }
    if (cut == std::string_view::npos) return kept;
    kept += name[cut];
    name.remove_prefix(cut + 1);
  }
}

std::vector<std::string> dos_name_warnings(std::string_view name, bool fetch) {
  std::vector<std::string> warnings;
  const std::string quoted = "'" + escaped(name) + "'";
  const std::string forbidden = forbidden_in(name, fetch);
  if (!forbidden.empty()) {
    warnings.push_back(quoted + ": DOS forbids " + quoted_list(forbidden) +
                       " in a name; it keeps to letters, digits and " + std::string(allowed_marks));
  }
  const auto parts = parts_of(name);
  // A name that differs only in case gets no warning; an empty one has no parts and passes too.
  if (std::all_of(parts.begin(), parts.end(), fits_8_3)) return warnings;
  const std::string kept = dos_kept_name(name);
  // Also reached by a name with a forbidden character and a part beyond 8.3, which then gets both
  // warnings.
  if (kept.empty()) {
    warnings.push_back(quoted +
                       ": DOS keeps 8.3 names, up to 8 characters, a dot and up to 3 more; the "
                       "Portfolio may not take it");
  } else {
    warnings.push_back(quoted + ": DOS keeps 8.3 names: the Portfolio " +
                       (fetch ? "looks it up as " : "stores it as ") + escaped(kept));
  }
  return warnings;
}

}  // namespace vantrel
