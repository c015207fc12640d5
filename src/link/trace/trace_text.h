#ifndef VANTREL_LINK_TRACE_TRACE_TEXT_H
#define VANTREL_LINK_TRACE_TRACE_TEXT_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel {

// Which way the bytes of a trace record went: host to Portfolio, Portfolio to host, or from
// the Portfolio and dropped by the settle before the request.
enum class trace_direction { to_portfolio, from_portfolio, discarded };

// The time NANOSECONDS as seconds with six decimals ("0.012345"), into OUT, which holds at
// least 32 bytes; returns its length. Safe in a signal handler.
std::size_t format_seconds(std::int64_t nanoseconds, char* out);

// One record of a trace: its first line gives the time since the run began (NANOSECONDS),
// the direction, the count, then 16 bytes in hex and as printable text; every further 16
// bytes take a continuation line with their offset in the count's place. Appended to OUT.
void format_record(std::int64_t nanoseconds, trace_direction direction, std::string_view bytes,
                   std::string& out);

// The first line's words for the line when it was never set up, and when it is no terminal.
inline constexpr std::string_view line_never_set_up = "the line was not set up";
inline constexpr std::string_view line_no_terminal = "no terminal, used as it is";

// The first line of a trace: VERSION, DEVICE, the LINE's settings in words, and the TIMEOUT.
std::string format_header(std::string_view version, std::string_view device, std::string_view line,
                          std::chrono::milliseconds timeout);

// The last line of a trace: when it ended, its exit STATUS and MESSAGE ("ok", or the line
// the run printed).
std::string format_end(std::int64_t nanoseconds, int status, std::string_view message);

// The most that format_signal_end writes.
inline constexpr std::size_t signal_end_size = 128;

// The last line of a trace that a signal ends: when (NANOSECONDS), the signal's NUMBER and
// NAME (null: none known), after a line break when the trace so far ends within a line
// (CUT). Into OUT, which holds signal_end_size bytes; returns its length. Safe in a signal
// handler.
std::size_t format_signal_end(std::int64_t nanoseconds, int number, const char* name, bool cut,
                              char* out);

}  // namespace vantrel

#endif
