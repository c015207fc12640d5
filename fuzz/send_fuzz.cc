// A whole send on an in-process line: the input's first byte chooses the console, the next two
// give the file's size, the rest is what the Portfolio sends after the request, ready bytes and
// noise, ending in a hang-up. Each ready byte must bring the next block and nothing else; too few
// of them must fail the send against the line, telling how far it got.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "console_choice.h"
#include "exchange_run.h"
#include "fuzz_check.h"
#include "in_process_line.h"
#include "link/base/exit_status.h"
#include "link/base/message.h"
#include "link/console/console.h"
#include "link/trace/trace.h"
#include "link/transfer/protocol.h"
#include "link/transfer/send.h"

namespace vantrel::fuzz {
namespace {

// The file sent: SIZE bytes in a pattern that differs from block to block.
std::string file_of_size(std::size_t size) {
  std::string file(size, '\0');
  for (std::size_t i = 0; i < size; ++i) file[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return file;
}

}  // namespace
}  // namespace vantrel::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vantrel::fuzz::silence_console();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantrel;
  using namespace vantrel::fuzz;
  if (size < 3) return 0;
  const std::size_t file_size = decode_16(data[1], data[2]);
  const std::string file = file_of_size(file_size);
  const std::string answer(reinterpret_cast<const char*>(data) + 3, size - 3);
  const std::string name = "C:\\SENT.BIN";

  std::optional<console> display;
  make_console(display, data[0]);
  in_process_line wire(4 + name.size(), answer);
  line_trace trace;
  const auto failed = run_exchange([&](outcome_hold& final) {
    send_over_line(wire.line(), name, file, {*display, final, trace});
  });
  const std::string sent = wire.finish();

  // Each ready byte the answer holds asks for one block, as long as blocks are left.
  const std::size_t blocks = (file_size + send_block_size - 1) / send_block_size;
  std::size_t asked = 0;
  for (const char byte : answer) {
    if (asked < blocks && static_cast<std::uint8_t>(byte) == ready_byte) ++asked;
  }
  const auto size_bytes = encode_16(file_size);
  std::string expected{static_cast<char>(send_command), static_cast<char>(name.size())};
  expected += name;
  expected += {static_cast<char>(size_bytes[0]), static_cast<char>(size_bytes[1])};
  for (std::size_t block = 0; block < asked; ++block) {
    expected += static_cast<char>(block_marker);
    expected += file.substr(block * send_block_size, send_block_size);
  }
  check(sent == expected, "the request and the blocks on the line");
  if (asked == blocks) {
    check(!failed.has_value(), "a send with a ready byte for each block succeeds");
    return 0;
  }
  check(failed.has_value(), "a send with too few ready bytes fails");
  check(failed->object == "line" && failed->status == exit_status::link, "a failure of the line");
  check(failed->reason == "end of input after " + std::to_string(asked * send_block_size) + " of " +
                              byte_count(file_size) + " sent" + std::string(restart_hint),
        "the reason of a send cut short");
  return 0;
}
