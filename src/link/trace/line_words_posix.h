#ifndef VANTREL_LINK_TRACE_LINE_WORDS_POSIX_H
#define VANTREL_LINK_TRACE_LINE_WORDS_POSIX_H

#include <termios.h>

#include <string>

namespace vantrel {

// The line's settings for the first line of a trace, in stty's words: its speed and what
// the run sets or keeps of the framing, flow control and input and output processing.
std::string describe_line(const termios& settings);

}  // namespace vantrel

#endif
