#ifndef VANTREL_LINK_TRANSFER_PROTOCOL_H
#define VANTREL_LINK_TRANSFER_PROTOCOL_H

#include <array>
#include <cstddef>
#include <cstdint>

namespace vantrel {

// The Portfolio's transfer protocol: its bytes and its limits.

// The request: a command byte, the name's length in one byte, the name.
inline constexpr std::uint8_t fetch_command = 0x67;  // "g"
inline constexpr std::uint8_t send_command = 0x70;   // "p"
inline constexpr std::size_t max_name_length = 255;

// A fetch answer is blocks of up to this many bytes, each after its 16-bit length; a block
// of length 0 ends it.
inline constexpr std::size_t max_block_size = 0xFFFF;
// A send gives the file's size after the request in 16 bits: no larger file can go.
inline constexpr std::size_t max_file_size = 0xFFFF;
// A send's blocks: the Portfolio sends the ready byte before each, which starts with the
// block marker.
inline constexpr std::size_t send_block_size = 256;
inline constexpr std::uint8_t ready_byte = 0x20;
inline constexpr std::uint8_t block_marker = 0x30;  // "0"

// A length or size up to 0xFFFF as the protocol writes it: the low byte first.
constexpr std::array<std::uint8_t, 2> encode_16(std::size_t value) {
  return {static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>((value >> 8) & 0xFF)};
}
constexpr std::size_t decode_16(std::uint8_t low, std::uint8_t high) {
  return low + std::size_t{256} * high;
}

}  // namespace vantrel

#endif
