#include "cli/options.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "link/base/failure.h"
#include "link/base/file_part.h"
#include "link/base/message.h"
#include "link/base/whole_number.h"
#include "link/path/local_path.h"
#include "link/path/path_status.h"
#include "link/platform/bauds.h"
#include "link/store/destination.h"
#include "link/transfer/dos_name.h"
#include "link/transfer/protocol.h"

namespace vantrel {
namespace {

// A bad option or value: the reason alone.
[[noreturn]] void bad(const std::string& reason) { throw argument_error{reason, false}; }
// Too few operands or an unknown mode word: the reason and the usage text.
[[noreturn]] void bad_usage(const std::string& reason) { throw argument_error{reason, true}; }

// Long enough for any line, short enough for poll's millisecond count.
constexpr unsigned long longest_timeout = std::numeric_limits<int>::max() / 1000;

std::chrono::seconds parse_timeout(const std::string& text) {
  auto value = whole_number(text);
  if (!value || *value > longest_timeout) {
    bad("bad time-out '" + escaped(text) + "'; give whole seconds from 0 (no limit) to " +
        std::to_string(longest_timeout));
  }
  return std::chrono::seconds(*value);
}

// The baud of --speed, one that the system's lines can run at.
unsigned long parse_speed(const std::string& text) {
  const auto value = whole_number(text);
  const std::vector<unsigned long> bauds = known_bauds();
  if (!value || std::find(bauds.begin(), bauds.end(), *value) == bauds.end()) {
    std::string valid;
    for (unsigned long baud : bauds) {
      valid.append(valid.empty() ? "" : " ").append(std::to_string(baud));
    }
    bad("bad speed '" + escaped(text) + "'; valid speeds: " + valid);
  }
  return *value;
}

// "A", "A and B", "A, B and C"; with OR, "A or B".
std::string listed(const std::vector<std::string>& words, std::string_view last = " and ") {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += i + 1 == words.size() ? last : ", ";
    text += words[i];
  }
  return text;
}

// An option: its letter, its long name (none for the mode words) and whether it takes a
// value.
struct option_form {
  char letter;
  std::string_view name;
  bool takes_value;
};

// The options; a letter of 0 marks a long option only.
constexpr option_form known_options[] = {
    {'g', "", false},
    {'p', "", false},
    {'t', "timeout", true},
    {'b', "speed", true},
    {'q', "quiet", false},
    {'P', "progress", false},
    {'l', "list", false},
    {'h', "help", false},
    {'V', "version", false},
    {'a', "text", false},
    {'n', "no-clobber", false},
    {'\0', "trace", true},
    {'\0', "clear-claim", false},
};

const option_form* short_option(char letter) {
  for (const auto& form : known_options) {
    if (form.letter == letter) return &form;
  }
  return nullptr;
}

// The long options that NAME spells out (that one alone), or else abbreviates.
std::vector<const option_form*> long_options(std::string_view name) {
  std::vector<const option_form*> found;
  if (name.empty()) return found;
  for (const auto& form : known_options) {
    if (form.name == name) return {&form};
  }
  for (const auto& form : known_options) {
    if (!form.name.empty() && form.name.starts_with(name)) found.push_back(&form);
  }
  return found;
}

// Other programs' names for an option of vantrel's: picocom's, tio's and minicom's speed.
struct other_name {
  std::string_view name;
  std::string_view ours;
};
constexpr other_name other_names[] = {
    {"baud", "speed"}, {"baudrate", "speed"}, {"baud-rate", "speed"}};

// True when A becomes B by one letter added, dropped, changed, or swapped with its neighbour.
bool one_slip_apart(std::string_view a, std::string_view b) {
  if (a.size() > b.size()) std::swap(a, b);
  if (b.size() - a.size() > 1) return false;
  std::size_t at = 0;
  while (at < a.size() && a[at] == b[at]) ++at;
  if (at == a.size()) return true;
  if (a.size() < b.size()) return a.substr(at) == b.substr(at + 1);
  return a.substr(at + 1) == b.substr(at + 1) ||
         (at + 1 < a.size() && a[at] == b[at + 1] && a[at + 1] == b[at] &&
          a.substr(at + 2) == b.substr(at + 2));
}

// The long option that NAME most likely meant: another program's name for it, or one slip
// of a key away; "" when none, or more than one, is that near.
std::string meant_long(std::string_view name) {
  for (const auto& other : other_names) {
    if (other.name == name) return "--" + std::string(other.ours);
  }
  std::string meant;
  for (const auto& form : known_options) {
    if (form.name.empty() || name.size() < 3 || !one_slip_apart(name, form.name)) continue;
    if (!meant.empty()) return "";
    meant = "--" + std::string(form.name);
  }
  return meant;
}

// A word that looks like a file name more than like options: one that holds a dot or a slash.
bool looks_like_a_name(const std::string& word) {
  return word.find_first_of("./") != std::string::npos;
}

// WORD, met where an option was to be, is none: WHAT is the unknown part, MEANT the option
// it most likely stands for. A word that looks like a file name is told where names go.
[[noreturn]] void unknown_option(const std::string& word, const std::string& what,
                                 const std::string& meant) {
  std::string reason = escaped(word) + ": unknown option";
  if (!what.empty()) reason += " '" + escaped(what) + "'";
  if (!meant.empty()) reason += " (did you mean " + meant + "?)";
  if (looks_like_a_name(word)) reason += "; a name that begins with '-' goes after '--'";
  bad(reason);
}

// The short option of the other case, for a word of one letter: -G for -g.
std::string meant_short(char letter) {
  const auto byte = static_cast<unsigned char>(letter);
  const char other =
      static_cast<char>(std::isupper(byte) ? std::tolower(byte) : std::toupper(byte));
  return other != letter && short_option(other) ? std::string("-") + other : "";
}

// The command line as it is read: what each option met so far asked for.
struct reading {
  command_line parsed;
  std::string mode;
  // The first of --help, --version and --list, which acts once all is read.
  std::optional<command_line::action> asked;

  void take(const option_form& form, const std::string& value) {
    switch (form.letter) {
      case 'g':
      case 'p': {
        const std::string word = form.letter == 'g' ? "-g" : "-p";
        if (!mode.empty() && mode != word) bad("-g and -p cannot both be given");
        mode = word;
        break;
      }
      case 't':
        parsed.link.timeout = parse_timeout(value);
        break;
      case 'b':
        parsed.link.baud = parse_speed(value);
        break;
      case 'q':
        parsed.console.quiet = true;
        break;
      case 'P':
        parsed.console.progress = true;
        break;
      case 'a':
        parsed.transfer.text = true;
        break;
      case 'n':
        parsed.transfer.no_clobber = true;
        break;
      case '\0':
        if (form.name == "clear-claim") {
          parsed.link.clear_claim = true;
        } else {
          parsed.trace = value;
        }
        break;
      case 'l':
        if (!asked) asked = command_line::action::list;
        break;
      case 'h':
        if (!asked) asked = command_line::action::help;
        break;
      case 'V':
        if (!asked) asked = command_line::action::version;
        break;
    }
  }
};

}  // namespace

const std::string& portfolio_name(const command_line& command) {
  return command.mode == command_line::direction::fetch ? command.source : command.destination;
}

const std::string& local_name(const command_line& command) {
  return command.mode == command_line::direction::send ? command.source : command.destination;
}

namespace {

// True when NAME starts with a drive and more follows.
bool drive_and_more(const std::string& name) { return name.size() > 2 && has_drive(name); }

}  // namespace

bool looks_like_lost_backslash(const std::string& name) {
  return drive_and_more(name) && name[2] != '\\' && name[2] != '/';
}

bool looks_like_portfolio_name(const std::string& name) {
  return drive_and_more(name) && name[2] == '\\';
}

void refuse_swapped_names(const command_line& command) {
  const bool fetch = command.mode == command_line::direction::fetch;
  const bool send = command.mode == command_line::direction::send;
  const std::string& name = fetch ? command.destination : command.source;
  const std::string& file = fetch ? command.source : command.destination;
  if (!(fetch || send) || !looks_like_portfolio_name(name) || !path_exists(file)) return;
  if (send && path_exists(name)) return;
  // A fetch's source named like a Portfolio file is one, whatever the current folder holds.
  if (fetch && looks_like_portfolio_name(file)) return;
  throw argument_error{"'" + escaped(name) + "' looks like a Portfolio name and '" + escaped(file) +
                           "' is a local file; the order is " +
                           (fetch ? "-g NAME DEST DEVICE" : "-p SOURCE NAME DEVICE"),
                       false};
}

namespace {

bool is_folder(const std::string& path) { return path != "-" && path_is_folder(path); }

// True when the last part of NAME is "." or "..": a folder, never a file.
bool names_a_folder(const std::string& name) {
  const std::string_view part = file_part(name);
  return part == "." || part == "..";
}

// True when NAME is a drive and then a file name without a separator that DOS would cut, as
// the shell leaves "C:\SYSTEM\HELLO.TXT" typed without quotes.
bool backslashes_taken(const std::string& name) {
  if (!looks_like_lost_backslash(name) || name.find_first_of("\\/") != std::string::npos ||
      names_a_folder(name)) {
    return false;
  }
  return !dos_keeps_whole(std::string_view(name).substr(2));
}

}  // namespace

std::vector<std::string> portfolio_name_warnings(const command_line& command) {
  const bool fetch = command.mode == command_line::direction::fetch;
  const std::string& name = portfolio_name(command);
  std::vector<std::string> warnings;
  if (name.empty() || name.size() > max_name_length || file_part(name).empty() ||
      names_a_folder(name) || backslashes_taken(name) ||
      (fetch && has_wildcard(name) && is_folder(command.destination))) {
    return warnings;  // refused
  }
  const std::string quoted = "'" + escaped(name) + "'";
  // Where the shell's backslashes were cannot be told from what is left.
  if (looks_like_lost_backslash(name)) {
    warnings.push_back(quoted +
                       " has no backslash after its drive; if the shell took the backslashes, "
                       "type the name in single quotes, as in 'C:\\DIR\\FILE.TXT'");
  }
  if (fetch && has_wildcard(name)) {
    warnings.push_back(quoted + " holds a wildcard; vantrel fetches one file, not each that fits");
  }
  for (auto& warning : dos_name_warnings(name, fetch)) warnings.push_back(std::move(warning));
  return warnings;
}

void refuse_unusable_name(const command_line& command) {
  const bool fetch = command.mode == command_line::direction::fetch;
  const std::string& name = portfolio_name(command);
  // An empty name is refused with the other limits of the request.
  if (name.empty() || !(fetch || command.mode == command_line::direction::send)) return;
  // A folder as the destination refuses what names no file in it, "C:\.." too.
  if (fetch) fetched_file_path(command.destination, name);
  if (file_part(name).empty()) {
    refuse(name, "no file name after its last '" + std::string(1, name.back()) +
                     "'; give the file's name on the Portfolio");
  }
  if (names_a_folder(name)) {
    refuse(name, "'" + std::string(file_part(name)) +
                     "' names a folder, not a file; give the file's name on the Portfolio");
  }
  if (fetch && has_wildcard(name) && is_folder(command.destination)) {
    refuse(name, "a wildcard cannot name the file in the folder '" + escaped(command.destination) +
                     "'; give the file's whole name");
  }
}

void refuse_kept_destination(const command_line& command) {
  if (command.mode != command_line::direction::fetch || !command.transfer.no_clobber) return;
  refuse_existing_file(fetched_file_path(command.destination, command.source));
}

std::string unknown_mode(const std::string& mode) {
  return "unknown mode word '" + escaped(mode) + "'; use -g or -p";
}

namespace {

// True when PATH looks like a serial port, for telling which operand is missing: a terminal
// device's name under /dev, or an existing character device that is no memory device (as
// /dev/null) nor a descriptor of the process (as /dev/stdout), which a fetch stores into.
bool looks_like_device(const std::string& path) {
  constexpr std::string_view own[] = {"/dev/tty", "/dev/stdin", "/dev/stdout", "/dev/stderr"};
  if (std::find(std::begin(own), std::end(own), path) != std::end(own) ||
      path.starts_with("/dev/fd/")) {
    return false;
  }
  for (std::string_view ports : {"/dev/tty", "/dev/serial/", "/dev/pts/", "/dev/rfcomm"}) {
    if (path.starts_with(ports)) return true;
  }
  return path_could_be_port(path);
}

// The WORDS (all three operands) that OPERANDS, fewer, leave out: the last ones, unless the
// last given alone looks like the device, which then stands in its place.
std::vector<std::string> missing(const std::vector<std::string>& words,
                                 const std::vector<std::string>& operands) {
  const auto device = std::find_if(operands.begin(), operands.end(), looks_like_device);
  if (device != operands.end() && device + 1 == operands.end()) {
    return {words.begin() + static_cast<long>(operands.size()) - 1, words.end() - 1};
  }
  return {words.begin() + static_cast<long>(operands.size()), words.end()};
}

// WORD as a shell takes it back: bare when it holds nothing the shell acts on, else in single
// quotes; control bytes escaped.
std::string shell_quoted(const std::string& word) {
  constexpr std::string_view plain = "_./:=@%+,-";
  const bool bare = !word.empty() && std::all_of(word.begin(), word.end(), [&](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || plain.find(c) != std::string_view::npos;
  });
  if (bare) return escaped(word);
  std::string quoted = "'";
  for (const char c : escaped(word)) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The command as the shell should have been given it: the mode word and the OPERANDS, after
// "--" where one of them would be taken for an option.
std::string command_shown(const std::string& mode, const std::vector<std::string>& operands) {
  std::string text = "vantrel " + mode;
  const bool like_an_option = std::any_of(operands.begin(), operands.end(), [](const auto& word) {
    return word.size() > 1 && word[0] == '-';
  });
  if (like_an_option) text += " --";
  for (const auto& operand : operands) text += " " + shell_quoted(operand);
  return text;
}

// The refusal of a name whose backslashes the shell took, with the quotes it needed.
[[noreturn]] void refuse_lost_backslashes(const command_line& command) {
  const std::string& name = portfolio_name(command);
  const std::string kept = dos_kept_name(name);
  std::vector<std::string> operands = {command.source, command.destination, command.device};
  std::string& example = command.mode == command_line::direction::fetch ? operands[0] : operands[1];
  example = name.substr(0, 2) + "\\DIR\\FILE.TXT";
  bad(shown(name) + ": no backslash after the drive, and DOS would cut the name" +
      (kept.empty() ? std::string(" to 8.3") : " to " + escaped(kept)) +
      "; the shell took the backslashes: type the name in single quotes, as in " +
      command_shown(command.mode_word, operands));
}

// The refusal of operands that an unquoted space split, the device at DEVICE among them.
[[noreturn]] void refuse_split_name(const command_line& command, std::size_t device) {
  std::vector<std::string> words = {command.source, command.destination, command.device};
  words.insert(words.end(), command.ignored.begin(), command.ignored.end());
  // The Portfolio's names hold no spaces: the local name is the one split, unless a send's is
  // standard input, which no space splits.
  const bool fetch = command.mode == command_line::direction::fetch;
  const bool from_input = !fetch && command.source == "-";
  const std::size_t first = fetch || from_input ? 1 : 0;
  const std::size_t last = fetch || from_input ? device : device - 1;
  std::string joined;
  std::vector<std::string> split;
  for (std::size_t at = first; at < last; ++at) {
    joined += (at == first ? "" : " ") + words[at];
    split.push_back("'" + escaped(words[at]) + "'");
  }
  std::vector<std::string> operands(words.begin(), words.begin() + static_cast<long>(first));
  operands.push_back(joined);
  operands.insert(operands.end(), words.begin() + static_cast<long>(last), words.end());
  bad(shown(joined) + ": the shell split the name into " + listed(split) + " ('" +
      escaped(command.device) + "' is no device, '" + escaped(words[device]) +
      "' is one); quote it, as in " + command_shown(command.mode_word, operands));
}

}  // namespace

void refuse_shell_mistakes(const command_line& command) {
  if (command.mode == command_line::direction::unknown) return;
  if (!command.ignored.empty() && !looks_like_device(command.device)) {
    const auto later =
        std::find_if(command.ignored.begin(), command.ignored.end(), looks_like_device);
    if (later != command.ignored.end()) {
      refuse_split_name(command, 3 + static_cast<std::size_t>(later - command.ignored.begin()));
    }
  }
  if (backslashes_taken(portfolio_name(command))) refuse_lost_backslashes(command);
}

command_line parse_command_line(const std::vector<std::string>& args) {
  reading read;
  std::vector<std::string> operands;
  // Every word is read before any option acts, so that a name which happens to begin with
  // an option's letter is never taken for that option alone.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    const bool value_follows = i + 1 < args.size();
    if (word == "--") {
      operands.insert(operands.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    }
    if (word.size() < 2 || word[0] != '-') {
      operands.push_back(word);
    } else if (word.starts_with("--")) {
      // A long option, its value after '=' or in the next word.
      const std::size_t equals = word.find('=');
      const std::string given = word.substr(0, equals);
      const std::string_view name = std::string_view(given).substr(2);
      const auto forms = long_options(name);
      if (forms.empty()) unknown_option(word, "", meant_long(name));
      if (forms.size() > 1) {
        std::vector<std::string> names;
        for (const auto* each : forms) names.push_back("--" + std::string(each->name));
        bad(escaped(word) + ": ambiguous: " + listed(names, " or "));
      }
      const option_form* form = forms.front();
      std::string value;
      if (equals != std::string::npos) {
        if (!form->takes_value) bad("option '" + escaped(given) + "' takes no value");
        value = word.substr(equals + 1);
      } else if (form->takes_value) {
        if (!value_follows) bad("option '" + escaped(given) + "' needs a value");
        value = args[++i];
      }
      read.take(*form, value);
    } else {
      // Short options, one letter each; one that takes a value ends the word, taking the
      // rest of it or else the next word.
      for (std::size_t at = 1; at < word.size(); ++at) {
        const option_form* form = short_option(word[at]);
        const std::string letter = "'-" + escaped(word.substr(at, 1)) + "'";
        if (!form && word.size() == 2) unknown_option(word, "", meant_short(word[at]));
        if (!form) unknown_option(word, "-" + word.substr(at, 1), "");
        if (!form->takes_value) {
          read.take(*form, "");
          continue;
        }
        if (at + 1 == word.size() && !value_follows) bad("option " + letter + " needs a value");
        read.take(*form, at + 1 < word.size() ? word.substr(at + 1) : args[++i]);
        break;
      }
    }
  }
  command_line parsed = read.parsed;
  if (read.asked) {
    parsed.what = *read.asked;
    return parsed;
  }

  std::string mode = read.mode;
  // Without -g or -p the first operand is the mode word, as in "vantrel -- -g NAME DEST DEV".
  if (mode.empty()) {
    if (operands.empty()) bad_usage("missing -g or -p");
    mode = operands.front();
    operands.erase(operands.begin());
  }
  if (mode == "-g" || mode == "-p") {
    const std::vector<std::string> words =
        mode == "-g" ? std::vector<std::string>{"NAME", "DEST", "DEVICE"}
                     : std::vector<std::string>{"SOURCE", "NAME", "DEVICE"};
    if (operands.size() < words.size()) bad_usage("missing " + listed(missing(words, operands)));
  } else if (operands.size() < 3) {
    bad_usage(unknown_mode(mode));
  }
  parsed.mode_word = mode;
  parsed.mode = mode == "-g"   ? command_line::direction::fetch
                : mode == "-p" ? command_line::direction::send
                               : command_line::direction::unknown;
  parsed.source = operands[0];
  parsed.destination = operands[1];
  parsed.device = operands[2];
  parsed.ignored.assign(operands.begin() + 3, operands.end());
  // What the Portfolio holds cannot be asked: a send would replace its file all the same.
  if (parsed.transfer.no_clobber && parsed.mode == command_line::direction::send) {
    bad("--no-clobber keeps a local file of a fetch; a send cannot tell whether the Portfolio "
        "has the file");
  }
  return parsed;
}

}  // namespace vantrel
