#include "cli/options.h"

#include <getopt.h>

#include <limits>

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
    bad("bad time-out '" + text + "'; give whole seconds from 0 (no limit) to " +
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
    bad("bad speed '" + text + "'; valid speeds: " + valid);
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

constexpr option long_options[] = {
    {"timeout", required_argument, nullptr, 't'}, {"speed", required_argument, nullptr, 'b'},
    {"quiet", no_argument, nullptr, 'q'},         {"progress", no_argument, nullptr, 'P'},
    {"list", no_argument, nullptr, 'l'},          {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},       {nullptr, 0, nullptr, 0},
};

// Leading ':' reports a missing value apart from an unknown option; the messages are ours.
constexpr char short_options[] = ":gpt:b:qPlhV";

}  // namespace

std::string unknown_mode(const std::string& mode) {
  return "unknown mode word '" + mode + "'; use -g or -p";
}

command_line parse_command_line(const std::vector<std::string>& args) {
  command_line parsed;
  std::vector<std::string> copies{"vantrel"};
  copies.insert(copies.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(copies.size());

  std::string mode;
  optind = 0;  // a full restart of getopt's scan
  opterr = 0;
  for (;;) {
    const int c = getopt_long(argc, argv.data(), short_options, long_options, nullptr);
    if (c == -1) break;
    // The argument that a long option came in, for the message.
    const std::string given = optind > 0 && optind <= argc ? argv[optind - 1] : "";
    switch (c) {
      case 'g':
      case 'p': {
        const std::string word = c == 'g' ? "-g" : "-p";
        if (!mode.empty() && mode != word) bad("-g and -p cannot both be given");
        mode = word;
        break;
      }
      case 't':
        parsed.link.timeout = parse_timeout(optarg);
        break;
      case 'b':
        parsed.link.speed = parse_speed(optarg);
        break;
      case 'q':
        parsed.console.quiet = true;
        break;
      case 'P':
        parsed.console.progress = true;
        break;
      case 'l':
        parsed.what = command_line::action::list;
        return parsed;
      case 'h':
        parsed.what = command_line::action::help;
        return parsed;
      case 'V':
        parsed.what = command_line::action::version;
        return parsed;
      case ':':
        bad("option '" +
            (given.starts_with("--") ? given.substr(0, given.find('='))
                                     : "-" + std::string(1, static_cast<char>(optopt))) +
            "' needs a value");
      default:
        // An unknown long option, or one of several long names that an abbreviation fits.
        if (optopt == 0 || given.starts_with("--")) {
          bad("unknown option '" + given.substr(0, given.find('=')) + "'");
        }
        bad("unknown option '-" + std::string(1, static_cast<char>(optopt)) + "'");
    }
  }

  // getopt_long has moved the operands behind the options, in their order.
  std::vector<std::string> operands(argv.begin() + optind, argv.begin() + argc);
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
  parsed.mode = mode;
  parsed.source = operands[0];
  parsed.destination = operands[1];
  parsed.device = operands[2];
  parsed.ignored.assign(operands.begin() + 3, operands.end());
  return parsed;
}

}  // namespace vantrel
