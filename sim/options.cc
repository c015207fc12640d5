/*
 * Turns the command line into a sim_command_line, starting from the defaults its members carry and
 * overwriting the fields that each recognised option sets. Arguments are taken from left to right,
 * so the later of two settings of one field wins. Numbers go through one strict, range-checked
 * parser, and the first bad argument ends the parse with std::invalid_argument. The folder is only
 * recorded here; whether it exists is for the caller to find out.
 */
#include "sim/options.h"

#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace vantrel::sim {

// The ranges and defaults quoted in this text, such as 1-65535 or the stale pause of 60 ms, are
// copied by hand from the parser below and from portfolio_options, so a change there has to be
// made here too.
const char* const sim_usage =
    "Usage: vantrel-sim [OPTION]... FOLDER\n"
    "Act as a Portfolio's transfer program on a new pseudo-terminal, with FOLDER as\n"
    "its drive. Prints the path of the device to give vantrel on the first line of\n"
    "standard output, then serves one request after another until interrupted. A\n"
    "fetched file is read from FOLDER, a sent file is stored there; a name stands\n"
    "for its last component after \\, / or :, found whatever its letters' case, as\n"
    "DOS finds it (of files that differ in case only, the first in byte order); a\n"
    "new file is stored in capitals.\n"
    "\n"
    "  --once                   serve one request, wait for vantrel to close, exit\n"
    "  --block-size=N           cut fetched files into blocks of N (1-65535; 65535)\n"
    "  --blocks=N,N,...         cut fetched files into blocks of these sizes in turn\n"
    "  --random-cut=SEED[:MAX]  cut fetched files into random blocks of 1-MAX bytes\n"
    "  --noise=N                send N bytes other than 0x20 before each ready byte\n"
    "  --hang-up-after-bytes=N  hang up after N bytes of a fetch answer\n"
    "  --hang-up-after-blocks=N hang up after N blocks of a send\n"
    "  --quiet-after-bytes=N    go quiet, on the line, after N bytes of an answer\n"
    "  --quiet-after-blocks=N   go quiet, on the line, after N blocks of a send\n"
    "  --stale=N                before the first request, send the last N bytes of\n"
    "                           an earlier fetch answer, in blocks of 256 bytes,\n"
    "                           and its end block\n"
    "  --stale-pause=MS         pause MS ms after each of those blocks (60)\n"
    "  --hold-output            hold the host's output, as flow control would\n"
    "  --baud=BAUD              pace both ways as a line at BAUD, 10 bits a byte\n"
    "  --think=MS               pause MS ms before each ready byte and each block\n"
    "  --latency=MS             hold each byte sent until MS milliseconds after the\n"
    "                           first one held, or until 62 are held, as a USB\n"
    "                           adapter's latency timer does (FTDI's default: 16)\n"
    "  --cooked                 leave the terminal in the system's default mode\n"
    "  --help                   show this text and exit\n"
    "\n"
    "Example:\n"
    "  vantrel-sim ~/portfolio-drive &     # prints e.g. /dev/pts/7\n"
    "  vantrel -g REPORT.TXT report.txt /dev/pts/7\n";

namespace {

// Takes plain decimal digits that fill the whole of TEXT: from_chars skips no leading space and
// accepts no plus sign, and stopping early, as at the "k" of "12k", counts as an error. Empty text
// fails too, so "--noise" and "--noise=" are both refused. LOW and HIGH are themselves allowed.
std::size_t parse_number(const std::string& option, std::string_view text, std::size_t low,
                         std::size_t high) {
  std::size_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    throw std::invalid_argument(option + ": expected a number from " + std::to_string(low) +
                                " to " + std::to_string(high));
  }
  return value;
}

// The result holds at least one size and none is 0, because an empty item, as in "256,,512" or
// after a trailing comma, throws. portfolio::next_block_size relies on this when it divides by the
// number of sizes.
std::vector<std::size_t> parse_sizes(const std::string& option, std::string_view text) {
  std::vector<std::size_t> sizes;
  for (;;) {
    std::size_t comma = text.find(',');
    // For the last item COMMA is npos, and substr then takes all that is left.
    sizes.push_back(parse_number(option, text.substr(0, comma), 1, 65535));
    if (comma == std::string_view::npos) return sizes;
    text.remove_prefix(comma + 1);
  }
}

}  // namespace

sim_command_line parse_command_line(const std::vector<std::string>& args) {
  sim_command_line parsed;
  // The largest std::size_t: options bounded by it refuse only numbers too big for the type.
  constexpr std::size_t any = static_cast<std::size_t>(-1);
  bool have_folder = false;
  for (const std::string& arg : args) {
    std::size_t equals = arg.find('=');
    std::string name = arg.substr(0, equals);
    // A view into ARG itself; calling substr on the string instead would leave VALUE pointing into
    // a destroyed temporary.
    std::string_view value =
        equals == std::string::npos ? std::string_view() : std::string_view(arg).substr(equals + 1);
    // Options without a value are compared with the whole argument, so "--once=1" does not match
    // and ends up as an unknown option.
    if (arg == "--help" || arg == "-h") {
      parsed.help = true;
    } else if (arg == "--once") {
      parsed.once = true;
    } else if (arg == "--cooked") {
      parsed.cooked = true;
    } else if (name == "--block-size") {
      parsed.portfolio.cut = {parse_number(name, value, 1, 65535)};
    } else if (name == "--blocks") {
      parsed.portfolio.cut = parse_sizes(name, value);
    } else if (name == "--random-cut") {
      std::size_t colon = value.find(':');
      // Once a seed is set, the sizes from --block-size and --blocks go unused, whatever the order
      // of the options. "7:100" gives seed 7 and blocks of 1 to 100 bytes; without ":MAX",
      // random_max stays as it was. The upper bound keeps the cast to 32 bits from losing
      // anything.
      parsed.portfolio.random_seed =
          static_cast<std::uint32_t>(parse_number(name, value.substr(0, colon), 0, 0xFFFFFFFF));
      if (colon != std::string_view::npos) {
        parsed.portfolio.random_max = parse_number(name, value.substr(colon + 1), 1, 65535);
      }
    } else if (name == "--noise") {
      parsed.portfolio.noise = parse_number(name, value, 0, 65535);
    } else if (name == "--hang-up-after-bytes") {
      // 0 is a set value, not the same as leaving the option out: the line then drops before any
      // byte of the answer is written.
      parsed.portfolio.hang_up_after_bytes = parse_number(name, value, 0, any);
    } else if (name == "--hang-up-after-blocks") {
      parsed.portfolio.hang_up_after_blocks = parse_number(name, value, 0, any);
    } else if (name == "--quiet-after-bytes") {
      parsed.portfolio.quiet_after_bytes = parse_number(name, value, 0, any);
    } else if (name == "--quiet-after-blocks") {
      parsed.portfolio.quiet_after_blocks = parse_number(name, value, 0, any);
    } else if (name == "--stale") {
      parsed.portfolio.stale_bytes = parse_number(name, value, 0, any);
    } else if (name == "--stale-pause") {
      parsed.portfolio.stale_pause = std::chrono::milliseconds(parse_number(name, value, 0, 60000));
    } else if (name == "--baud") {
      parsed.portfolio.baud = parse_number(name, value, 50, 4000000);
    } else if (name == "--think") {
      parsed.portfolio.think = std::chrono::milliseconds(parse_number(name, value, 0, 60000));
    } else if (name == "--latency") {
      parsed.portfolio.latency = std::chrono::milliseconds(parse_number(name, value, 0, 60000));
    } else if (arg == "--hold-output") {
      parsed.portfolio.hold_output = true;
    } else if (arg.starts_with("-") && arg != "-") {
      // A lone "-" passes this test and is taken as a folder name.
      throw std::invalid_argument(arg + ": unknown option");
    } else if (have_folder) {
      throw std::invalid_argument(arg + ": only one folder can be served");
    } else {
      parsed.portfolio.folder = arg;
      have_folder = true;
    }
  }
  // Checked after the loop, so --help works without a folder wherever it stands, though a bad
  // argument beside it still throws.
  if (!have_folder && !parsed.help) throw std::invalid_argument("no folder to serve");
  return parsed;
}

}  // namespace vantrel::sim
