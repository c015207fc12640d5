// A whole fetch on an in-process line, the input as the Portfolio's answer: its first byte
// chooses the run (DOS text or not, a destination with content or not, in memory or a file in
// a folder, the console), the rest goes on the line after the request and ends in a hang-up.
// The file stored, or the failure, must be what the protocol makes of those bytes, and a
// failed run leaves the old file as it was and nothing beside it.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "console_choice.h"
#include "exchange_run.h"
#include "fuzz_check.h"
#include "in_process_line.h"
#include "link/base/exit_status.h"
#include "link/base/message.h"
#include "link/console/console.h"
#include "link/path/file_identity_posix.h"
#include "link/store/destination.h"
#include "link/store/destination_posix.h"
#include "link/trace/trace.h"
#include "link/transfer/fetch.h"
#include "link/transfer/protocol.h"
#include "link/transfer/text_destination.h"
#include "private_folder.h"

namespace vantrel::fuzz {
namespace {

// A destination in memory that keeps what it was given.
class kept_file final : public destination {
 public:
  explicit kept_file(bool holds_data) : destination("kept", holds_data) {}
  void write(std::string_view bytes) override {
    check(!stored, "a write after the store");
    content.append(bytes);
  }
  void store(outcome_hold&) override {
    check(!stored, "a second store");
    stored = true;
  }
  std::string content;
  bool stored = false;
};

// What the protocol makes of ANSWER: the file, when its blocks end in an empty one, and the
// file's bytes that arrived.
struct expected_fetch {
  std::optional<std::string> file;
  std::size_t received = 0;
};

expected_fetch parse_answer(std::string_view answer) {
  expected_fetch expected;
  std::string file;
  std::size_t at = 0;
  for (;;) {
    if (answer.size() - at < 2) return expected;
    const std::size_t length =
        decode_16(static_cast<std::uint8_t>(answer[at]), static_cast<std::uint8_t>(answer[at + 1]));
    at += 2;
    const std::size_t here = std::min(length, answer.size() - at);
    file.append(answer.substr(at, here));
    expected.received += here;
    at += here;
    if (here < length) return expected;
    if (length == 0) break;
  }
  expected.file = file;
  return expected;
}

// DOS text as the host stores it, plainly: each CR LF is LF, and a Ctrl-Z that is the last
// byte goes.
std::string host_text(std::string dos) {
  if (!dos.empty() && dos.back() == '\x1A') dos.pop_back();
  std::string host;
  for (std::size_t i = 0; i < dos.size(); ++i) {
    if (dos[i] == '\r' && i + 1 < dos.size() && dos[i + 1] == '\n') continue;
    host += dos[i];
  }
  return host;
}

// The folder's entries other than the destination and its second name.
std::size_t others_in(const std::string& folder) {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const auto name = entry.path().filename();
    if (name != "fetched" && name != "fetched.link") ++count;
  }
  return count;
}

std::optional<std::string> file_content(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

constexpr std::string_view old_content = "the old file\n";

}  // namespace
}  // namespace vantrel::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vantrel::fuzz::silence_console();
  return 0;
}

// The first byte: bit 0 DOS text, bit 1 a destination with content, bit 2 a file in a folder
// instead of memory, bits 3 and 4 the console, bit 5 a second name of the file with content
// (which is then written in place).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantrel;
  using namespace vantrel::fuzz;
  if (size == 0) return 0;
  const bool text = (data[0] & 1) != 0;
  const bool holds_data = (data[0] & 2) != 0;
  const bool on_disk = (data[0] & 4) != 0;
  const std::string answer(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string name = "C:\\DATA.BIN";
  const bool linked = on_disk && holds_data && (data[0] & 0x20) != 0;
  const std::string path = private_folder() + "/fetched";
  const std::string link = path + ".link";
  std::filesystem::remove(path);
  std::filesystem::remove(link);
  if (on_disk && holds_data) std::ofstream(path) << old_content;
  if (linked) std::filesystem::create_hard_link(path, link);

  std::optional<console> display;
  make_console(display, static_cast<std::uint8_t>(data[0] >> 3));
  in_process_line wire(2 + name.size(), answer);
  kept_file memory(holds_data);
  line_trace trace;
  const auto failed = run_exchange([&](outcome_hold& final) {
    fd_stream stream;
    std::unique_ptr<destination> file;
    if (on_disk) {
      struct stat device {};
      fstat(wire.host_fd(), &device);
      file = open_destination(path, identity_of(device), stream);
    }
    destination& chosen = on_disk ? *file : memory;
    text_destination converted(chosen);
    fetch_over_line(wire.line(), name, text ? static_cast<destination&>(converted) : chosen,
                    {*display, final, trace});
  });
  const std::string sent = wire.finish();

  check(sent == std::string{'g', static_cast<char>(name.size())} + name, "the request");
  check(others_in(private_folder()) == 0, "nothing left beside the file");
  const expected_fetch expected = parse_answer(answer);
  const auto stored = file_content(path);
  check(!linked || file_content(link) == stored, "both names show the same file");
  const bool kept =
      on_disk ? stored == (holds_data ? std::optional<std::string>(old_content) : std::nullopt)
              : !memory.stored;
  if (!expected.file) {
    check(failed.has_value(), "a cut answer fails");
    check(failed->object == "line" && failed->status == exit_status::link, "a failure of the line");
    check(failed->reason == "end of input after " + byte_count(expected.received) + " of the file" +
                                std::string(restart_hint),
          "the reason of a cut answer");
    check(kept, "a cut answer leaves the file as it was");
    return 0;
  }
  if (expected.received == 0 && holds_data) {
    check(failed.has_value() && failed->status == exit_status::empty, "an empty file kept out");
    check(kept, "an empty file is not stored over content");
    return 0;
  }
  check(!failed.has_value(), "a whole answer is stored");
  const std::string host = text ? host_text(*expected.file) : *expected.file;
  check(on_disk ? stored == host : memory.stored && memory.content == host, "the stored file");
  return 0;
}
