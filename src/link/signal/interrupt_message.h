#ifndef VANTREL_LINK_SIGNAL_INTERRUPT_MESSAGE_H
#define VANTREL_LINK_SIGNAL_INTERRUPT_MESSAGE_H

#include <cstddef>
#include <string_view>

namespace vantrel {

// The parts of the line an interrupted run prints, around the device or file it names.
inline constexpr char interrupt_message_start[] = "vantrel: ";
inline constexpr char interrupt_message_end[] = ": interrupted";

// "vantrel: OBJECT: interrupted", HINT and a newline into OUT of SIZE bytes, OBJECT shown as
// every message shows it and cut short where the whole does not fit; its length. Made before
// a signal can come, for its handler to write as it is.
std::size_t format_interrupt_message(char* out, std::size_t size, std::string_view object,
                                     std::string_view hint);

}  // namespace vantrel

#endif
