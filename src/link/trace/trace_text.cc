/*
 * Builds the text of a trace: its header, its records as hex dumps and its last line, from the
 * arguments alone, with no state kept between calls. The header, records and ordinary end are
 * built in std::string. The signal's last line and the number and time helpers under it write into
 * the caller's char array without allocating, which keeps them usable in a signal handler. Records
 * and both kinds of last line take their time from the same column helper, so their times line up.
 */
#include "link/trace/trace_text.h"

#include "link/base/message.h"

namespace vantrel {
namespace {

constexpr std::size_t bytes_per_line = 16;
// The time column's width, right-aligned: up to 999.999999 s it holds the time whole.
constexpr std::size_t time_width = 10;
// The direction column's width: "< discarded".
constexpr std::size_t direction_width = 11;
constexpr std::size_t count_width = 6;  // "+65520"

// The decimal digits of VALUE into OUT; their count.
std::size_t format_unsigned(std::uint64_t value, char* out) {
  // A 64-bit value has at most 20 digits. They come out lowest first and are reversed into OUT;
  // the do loop gives 0 its one digit.
  char digits[24];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (std::size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  return n;
}

// The time as format_seconds gives it, right-aligned in the time column.
std::size_t format_time_column(std::int64_t nanoseconds, char* out) {
  char time[32];
  const std::size_t n = format_seconds(nanoseconds, time);
  // A longer time is not cut but widens the column; "0.012345" gets two spaces.
  const std::size_t pad = n < time_width ? time_width - n : 0;
  for (std::size_t i = 0; i < pad; ++i) out[i] = ' ';
  for (std::size_t i = 0; i < n; ++i) out[pad + i] = time[i];
  return pad + n;
}

void pad_right(std::string& out, std::string_view text, std::size_t width) {
  out += text;
  if (text.size() < width) out.append(width - text.size(), ' ');
}

void pad_left(std::string& out, std::string_view text, std::size_t width) {
  if (text.size() < width) out.append(width - text.size(), ' ');
  out += text;
}

// Writes no terminating null; the result is the position for the next piece.
std::size_t append_text(char* out, std::size_t at, const char* text) {
  while (*text) out[at++] = *text++;
  return at;
}

}  // namespace

std::size_t format_seconds(std::int64_t nanoseconds, char* out) {
  const std::uint64_t ns = nanoseconds < 0 ? 0 : static_cast<std::uint64_t>(nanoseconds);
  std::size_t n = format_unsigned(ns / 1'000'000'000, out);
  out[n++] = '.';
  // Cut to whole microseconds, not rounded: 12,345,678 ns leaves 12345. The loop then starts at
  // the 100,000 digit, which keeps the leading zero: "0.012345".
  std::uint64_t micro = ns % 1'000'000'000 / 1000;
  for (std::uint64_t unit = 100'000; unit > 0; unit /= 10) {
    out[n++] = static_cast<char>('0' + micro / unit);
    micro %= unit;
  }
  return n;
}

void format_record(std::int64_t nanoseconds, trace_direction direction, std::string_view bytes,
                   std::string& out) {
  static constexpr char hex[] = "0123456789abcdef";
  char time[40];
  const std::size_t time_length = format_time_column(nanoseconds, time);
  const std::string_view mark = direction == trace_direction::to_portfolio     ? ">"
                                : direction == trace_direction::from_portfolio ? "<"
                                                                               : "< discarded";
  // The test for 0 gives an empty record its one line too, with count 0.
  for (std::size_t at = 0; at == 0 || at < bytes.size(); at += bytes_per_line) {
    const bool first = at == 0;
    if (first) {
      out.append(time, time_length);
    } else {
      // Blanks as wide as the time really came out, so continuation lines stay aligned under a
      // long time.
      out.append(time_length, ' ');
    }
    out += ' ';
    pad_right(out, first ? mark : "", direction_width);
    out += ' ';
    // A record of 40 bytes shows "40", then "+16" and "+32".
    pad_left(out, (first ? "" : "+") + std::to_string(first ? bytes.size() : at), count_width);
    out += "  ";
    const std::string_view line = bytes.substr(at, bytes_per_line);
    // Runs to the full width even on a short last line, so that the text column starts at the same
    // place.
    for (std::size_t i = 0; i < bytes_per_line; ++i) {
      if (i > 0) out += ' ';
      if (i < line.size()) {
        // Plain char may be signed; a negative value would index outside the hex digits.
        const auto byte = static_cast<unsigned char>(line[i]);
        out += hex[byte >> 4];
        out += hex[byte & 0xf];
      } else {
        out += "  ";
      }
    }
    out += "  |";
    for (const char c : line) {
      const auto byte = static_cast<unsigned char>(c);
      // A line break among the bytes becomes a dot too, so it cannot split the trace's line.
      out += byte >= 0x20 && byte < 0x7f ? c : '.';
    }
    out += "|\n";
  }
}

std::string format_header(std::string_view version, std::string_view device, std::string_view line,
                          std::chrono::milliseconds timeout) {
  std::string text = "vantrel ";
  text.append(version).append(" trace of ").append(shown(device)).append(": ").append(line);
  text += "; time-out ";
  text += timeout.count() == 0 ? "none" : seconds_text(timeout);
  text += "\n";
  return text;
}

std::string format_end(std::int64_t nanoseconds, int status, std::string_view message) {
  char time[40];
  std::string text(time, format_time_column(nanoseconds, time));
  text += " end: status " + std::to_string(status) + ", ";
  text.append(message).append("\n");
  return text;
}

std::size_t format_signal_end(std::int64_t nanoseconds, int number, const char* name, bool cut,
                              char* out) {
  std::size_t at = 0;
  if (cut) out[at++] = '\n';
  at += format_time_column(nanoseconds, out + at);
  at = append_text(out, at, " end: signal ");
  at += format_unsigned(static_cast<std::uint64_t>(number), out + at);
  if (name) {
    at = append_text(out, at, " (");
    at = append_text(out, at, name);
    at = append_text(out, at, ")");
  }
  // Ends without a null, so the caller goes by the length. All but the name takes at most 55
  // bytes, so NAME must not exceed 73.
  out[at++] = '\n';
  return at;
}

}  // namespace vantrel
