#include "cli/options.h"

#include <sys/stat.h>

#include <cctype>
#include <limits>
#include <optional>
#include <string_view>

#include "link/exit_status.h"
#include "link/failure.h"
#include "link/line_settings.h"
#include "link/whole_number.h"

namespace vantrel {
namespace {

[[noreturn]] void bad(const std::string& reason) { throw failure{"", reason, exit_status::usage}; }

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

speed_t parse_speed(const std::string& text) {
  auto value = whole_number(text);
  auto speed = value ? speed_for_baud(*value) : std::nullopt;
  if (!speed) {
    std::string valid;
    for (unsigned long baud : known_bauds()) {
      valid.append(valid.empty() ? "" : " ").append(std::to_string(baud));
    }
    bad("bad speed '" + escaped(text) + "'; valid speeds: " + valid);
  }
  return *speed;
}

// "A", "A and B", "A, B and C".
std::string listed(const std::vector<std::string>& words) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += i + 1 == words.size() ? " and " : ", ";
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

constexpr option_form known_options[] = {
    {'g', "", false},        {'p', "", false},         {'t', "timeout", true}, {'b', "speed", true},
    {'q', "quiet", false},   {'P', "progress", false}, {'l', "list", false},   {'h', "help", false},
    {'V', "version", false}, {'a', "text", false},     {'\0', "trace", true},  // a long option only
};

const option_form* short_option(char letter) {
  for (const auto& form : known_options) {
    if (form.letter == letter) return &form;
  }
  return nullptr;
}

// The long option that NAME spells out, or abbreviates and no other one.
const option_form* long_option(std::string_view name) {
  if (name.empty()) return nullptr;
  const option_form* found = nullptr;
  for (const auto& form : known_options) {
    if (form.name == name) return &form;
  }
  for (const auto& form : known_options) {
    if (form.name.empty() || !form.name.starts_with(name)) continue;
    if (found) return nullptr;  // more than one fits
    found = &form;
  }
  return found;
}

// A name that looks like options is a mistake the user can mend.
[[noreturn]] void unknown_option(const std::string& what) {
  bad("unknown option " + what + "; a name that begins with '-' goes after '--'");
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
        parsed.link.speed = parse_speed(value);
        break;
      case 'q':
        parsed.console.quiet = true;
        break;
      case 'P':
        parsed.console.progress = true;
        break;
      case 'a':
        parsed.link.text = true;
        break;
      case '\0':
        parsed.trace = value;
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

// True when NAME starts with a drive letter and a colon, and more follows.
bool has_drive(const std::string& name) {
  return name.size() > 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':';
}

}  // namespace

bool looks_like_lost_backslash(const std::string& name) {
  return has_drive(name) && name[2] != '\\' && name[2] != '/';
}

bool looks_like_portfolio_name(const std::string& name) {
  return has_drive(name) && name[2] == '\\';
}

void refuse_swapped_names(const command_line& command) {
  const auto exists = [](const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
  };
  const bool fetch = command.mode == command_line::direction::fetch;
  const bool send = command.mode == command_line::direction::send;
  const std::string& name = fetch ? command.destination : command.source;
  const std::string& file = fetch ? command.source : command.destination;
  if (!(fetch || send) || !looks_like_portfolio_name(name) || !exists(file)) return;
  if (send && exists(name)) return;
  // A fetch's source named like a Portfolio file is one, whatever the current folder holds.
  if (fetch && looks_like_portfolio_name(file)) return;
  throw failure{"",
                "'" + escaped(name) + "' looks like a Portfolio name and '" + escaped(file) +
                    "' is a local file; the order is " +
                    (fetch ? "-g NAME DEST DEVICE" : "-p SOURCE NAME DEVICE"),
                exit_status::usage};
}

std::string unknown_mode(const std::string& mode) {
  return "unknown mode word '" + escaped(mode) + "'; use -g or -p";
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
      const option_form* form = long_option(std::string_view(given).substr(2));
      if (!form) unknown_option("'" + escaped(given) + "'");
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
        if (!form)
          unknown_option(word.size() == 2 ? letter : letter + " in '" + escaped(word) + "'");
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
    if (operands.empty()) bad("missing -g or -p");
    mode = operands.front();
    operands.erase(operands.begin());
  }
  if (mode == "-g" || mode == "-p") {
    const std::vector<std::string> words =
        mode == "-g" ? std::vector<std::string>{"NAME", "DEST", "DEVICE"}
                     : std::vector<std::string>{"SOURCE", "NAME", "DEVICE"};
    if (operands.size() < words.size()) {
      bad("missing " + listed({words.begin() + static_cast<long>(operands.size()), words.end()}));
    }
  } else if (operands.size() < 3) {
    bad(unknown_mode(mode));
  }
  parsed.mode_word = mode;
  parsed.mode = mode == "-g"   ? command_line::direction::fetch
                : mode == "-p" ? command_line::direction::send
                               : command_line::direction::unknown;
  parsed.source = operands[0];
  parsed.destination = operands[1];
  parsed.device = operands[2];
  parsed.ignored.assign(operands.begin() + 3, operands.end());
  return parsed;
}

}  // namespace vantrel
