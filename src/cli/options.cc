#include "cli/options.h"

#include <limits>

#include "link/exit_status.h"
#include "link/failure.h"
#include "link/whole_number.h"

namespace vantrel {
namespace {

[[noreturn]] void bad(const std::string& reason) { throw failure{"", reason, exit_status::usage}; }

std::chrono::seconds parse_timeout(const std::string& text) {
  auto value = whole_number(text);
  // Long enough for any line, short enough for poll's millisecond count.
  constexpr unsigned long longest = std::numeric_limits<int>::max() / 1000;
  if (!value || *value > longest) bad("bad time-out '" + text + "'");
  return std::chrono::seconds(*value);
}

speed_t parse_speed(const std::string& text) {
  auto value = whole_number(text);
  auto speed = value ? speed_for_baud(*value) : std::nullopt;
  if (!speed) bad("bad speed '" + text + "'");
  return *speed;
}

}  // namespace

command_line parse_command_line(const std::vector<std::string>& args) {
  command_line parsed;
  std::size_t at = 0;
  // The value of an option that takes one: after a long name's "=", or the next argument.
  auto value_of = [&](const std::string& arg) {
    const std::size_t equals = arg.find('=');
    if (arg.starts_with("--") && equals != std::string::npos) return arg.substr(equals + 1);
    if (at + 1 >= args.size()) bad("option '" + arg + "' needs a value");
    return args[++at];
  };
  for (; at < args.size(); ++at) {
    const std::string& arg = args[at];
    if (arg == "--") {
      ++at;
      break;
    }
    if (arg == "-g" || arg == "-p" || !arg.starts_with("-") || arg == "-") break;
    if (arg == "-h" || arg == "--help") {
      parsed.what = command_line::action::help;
      return parsed;
    }
    if (arg == "-V" || arg == "--version") {
      parsed.what = command_line::action::version;
      return parsed;
    }
    if (arg == "-t" || arg == "--timeout" || arg.starts_with("--timeout=")) {
      parsed.link.timeout = parse_timeout(value_of(arg));
    } else if (arg == "-b" || arg == "--speed" || arg.starts_with("--speed=")) {
      parsed.link.speed = parse_speed(value_of(arg));
    } else {
      bad("unknown option '" + arg + "'");
    }
  }
  if (args.size() - at < 4) bad("");
  parsed.mode = args[at];
  parsed.source = args[at + 1];
  parsed.destination = args[at + 2];
  parsed.device = args[at + 3];
  return parsed;
}

}  // namespace vantrel
