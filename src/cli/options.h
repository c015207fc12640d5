#ifndef VANTREL_CLI_OPTIONS_H
#define VANTREL_CLI_OPTIONS_H

#include <optional>
#include <string>
#include <vector>

#include "link/console/console_options.h"
#include "link/line/link_options.h"
#include "link/transfer/transfer_options.h"

namespace vantrel {

// What the command line asks for.
struct command_line {
  enum class action { transfer, help, version, list };
  action what = action::transfer;
  // Which way the file goes: -g fetches, -p sends; any other mode word is unknown.
  enum class direction { fetch, send, unknown };
  direction mode = direction::unknown;
  link_options link;
  transfer_options transfer;
  console_options console;
  // --trace: the file that gets the bytes on the line.
  std::optional<std::string> trace;
  // The mode word as given and the three arguments after it.
  std::string mode_word, source, destination, device;
  // Operands past the fourth: ignored, each with a warning.
  std::vector<std::string> ignored;
};

// Arguments that do not fit, with the reason for the message. With USAGE (too few operands,
// an unknown mode word) the usage text follows it; otherwise (a bad option or value, a
// mistake of the shell's) the reason stands alone. A pointer to --help ends both.
struct argument_error {
  std::string reason;
  bool usage = false;
};

// Reads ARGS, the arguments after the command name, in getopt_long's conventions: options
// anywhere before "--", joined or apart from their values, long names abbreviated where that
// is unambiguous. The whole command line is read before --help, --version or --list act, and
// a word with a letter that is no option is refused whole. The mode is -g or -p, or the first
// operand. Throws an argument_error when they do not fit. A mode word other than -g and -p is
// left to the run, which reports it after the banner.
command_line parse_command_line(const std::vector<std::string>& args);

// The reason that MODE is no mode word, for the message.
std::string unknown_mode(const std::string& mode);

// The name of the file on the Portfolio: the source of a fetch, the destination of a send.
const std::string& portfolio_name(const command_line& command);
// The local file: the destination of a fetch, the source of a send.
const std::string& local_name(const command_line& command);

// True when NAME starts with a drive letter and a colon not followed by a separator
// ("C:FOO"), as when the shell took the backslash of an unquoted "C:\FOO".
bool looks_like_lost_backslash(const std::string& name);

// The warnings about the command's Portfolio name that the run goes ahead despite: a drive
// without its backslash, what DOS forbids or cuts, a wildcard in a fetch into a named file.
// None for a name that refuse_unusable_name() refuses.
std::vector<std::string> portfolio_name_warnings(const command_line& command);

// Refuses, with the set-up status, a Portfolio name that can name no file (nothing after its
// last separator, or "." or ".." there), and a fetch by a wildcard into a folder, which would
// name the local file after the wildcard.
void refuse_unusable_name(const command_line& command);

// Refuses, as arguments that do not fit, what the shell made of words typed without quotes:
// a Portfolio name with a drive, no separator and a file part beyond 8.3 (the backslashes
// taken), and operands past the fourth where the device's is none and a later one is (a
// name split at its spaces). Each refusal shows the command with the quotes it needed.
void refuse_shell_mistakes(const command_line& command);

// Refuses, with the set-up status, a fetch with --no-clobber whose file is there already: the
// destination, or the file of the name's last part in a destination folder.
void refuse_kept_destination(const command_line& command);

// True when NAME starts with a drive letter, a colon and a backslash, as "C:\NOTES.TXT".
bool looks_like_portfolio_name(const std::string& name);

// Refuses, as arguments that do not fit, a command whose Portfolio name and local file look
// swapped: a fetch into what looks like a Portfolio name from a name that is an existing
// local file and does not look like one, or a send of what looks like a Portfolio name and is no
// local file, to a name that is an existing local file. Nothing is refused otherwise.
void refuse_swapped_names(const command_line& command);

}  // namespace vantrel

#endif
