// The command-line parser on arbitrary words: the input split at its NUL bytes. Whatever it
// is given, it returns a command that fits the words or refuses them with an argument error:
// one line that shows no control byte raw, followed by the usage text only for too few
// operands or an unknown mode word. The check of swapped names refuses with the usage status.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/options.h"
#include "fuzz_check.h"

namespace {

bool shows_raw_control(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

bool among(const std::vector<std::string>& words, const std::string& word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// True when WORD, an option, takes the next word as its value: a long option that takes a
// value, named whole or by an abbreviation of it alone, without '='; or short options whose
// first one with a value is the word's last letter.
bool takes_next_word(std::string_view word) {
  if (word.starts_with("--")) {
    if (word.find('=') != std::string_view::npos) return false;
    const std::string_view name = word.substr(2);
    constexpr std::pair<std::string_view, bool> long_options[] = {
        {"timeout", true},   {"speed", true},       {"trace", true}, {"quiet", false},
        {"progress", false}, {"list", false},       {"help", false}, {"version", false},
        {"text", false},     {"clear-claim", false}};
    int named = 0;
    bool value = false;
    for (const auto& [long_name, takes_value] : long_options) {
      if (long_name == name) return takes_value;
      if (!name.empty() && long_name.starts_with(name)) {
        ++named;
        value = takes_value;
      }
    }
    return named == 1 && value;
  }
  return word.find_first_of("tb", 1) == word.size() - 1;
}

// The words that the parser reads as options: all before the first "--", less those that an
// option takes as its value (in "--trace --help", "--help" names the trace's file).
std::vector<std::string> option_words(const std::vector<std::string>& words) {
  std::vector<std::string> options;
  for (std::size_t i = 0; i < words.size() && words[i] != "--"; ++i) {
    options.push_back(words[i]);
    if (words[i].size() > 1 && words[i][0] == '-' && takes_next_word(words[i])) ++i;
  }
  return options;
}

void check_argument_error(const vantrel::argument_error& refused,
                          const std::vector<std::string>& words) {
  using vantrel::fuzz::check;
  check(!refused.reason.empty() && !shows_raw_control(refused.reason),
        "an argument error's reason, one line, control bytes escaped");
  const std::vector<std::string> options = option_words(words);
  if (refused.usage) {
    // Too few operands or an unknown mode word: found only once no option was wrong, and
    // --help, --version and --list would have acted instead.
    for (const char* acts : {"-h", "--help", "-V", "--version", "-l", "--list"}) {
      check(!among(options, acts), "no usage text where an option acts");
    }
  } else {
    // A bad option or value: there is an option.
    check(std::any_of(options.begin(), options.end(),
                      [](const std::string& word) { return word.size() > 1 && word[0] == '-'; }),
          "a bad option or value needs an option");
  }
}

void check_refusal(const vantrel::argument_error& refused) {
  using vantrel::fuzz::check;
  check(!refused.usage, "a refusal of the words read has no usage text");
  check(!refused.reason.empty() && !shows_raw_control(refused.reason),
        "a refusal's reason, control bytes escaped");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantrel;
  using vantrel::fuzz::check;
  std::vector<std::string> words;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (std::size_t at = 0; at < input.size();) {
    const std::size_t end = std::min(input.find('\0', at), input.size());
    words.emplace_back(input.substr(at, end - at));
    at = end + 1;
  }

  command_line command;
  try {
    command = parse_command_line(words);
  } catch (const argument_error& refused) {
    check_argument_error(refused, words);
    return 0;
  }
  if (command.what != command_line::action::transfer) return 0;
  check(command.mode == (command.mode_word == "-g"   ? command_line::direction::fetch
                         : command.mode_word == "-p" ? command_line::direction::send
                                                     : command_line::direction::unknown),
        "the mode follows its word");
  check(among(words, command.source) && among(words, command.destination) &&
            among(words, command.device),
        "the operands are words of the command line");
  check(command.ignored.size() < words.size(), "the ignored operands");
  if (command.mode == command_line::direction::unknown) {
    check(!shows_raw_control(unknown_mode(command.mode_word)), "an unknown mode's reason");
    return 0;
  }
  check(&portfolio_name(command) != &local_name(command), "the two names differ");
  looks_like_lost_backslash(portfolio_name(command));
  // They only ask whether the names exist, here in the current folder.
  try {
    refuse_shell_mistakes(command);
  } catch (const argument_error& refused) {
    check_refusal(refused);
  }
  try {
    refuse_swapped_names(command);
  } catch (const argument_error& refused) {
    check_refusal(refused);
  }
  return 0;
}
