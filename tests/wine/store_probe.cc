// The store's Windows side, run for a test on the Linux side, one command per run:
//   store_probe fetch DEST   standard input's bytes stored into DEST, in blocks as a fetch
//                            hands them over
//   store_probe cut DEST     the same, ending before the store
//   store_probe send SOURCE  SOURCE read as a send reads it, its bytes to standard output
// The arguments come as wide strings. A failure is printed as vantrel prints one, and ends
// the run with its status.
#include <windows.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "link/base/failure.h"
#include "link/path/wide_path_win32.h"
#include "link/signal/signal_hold.h"
#include "link/store/destination.h"
#include "link/store/destination_win32.h"
#include "link/store/source_win32.h"

namespace vantrel {
namespace {

constexpr std::size_t block = 256;

void fetch(const std::string& path, bool stored) {
  const std::string bytes = source_file("-", {}).read(std::string::npos - 1);
  outcome_hold final;
  auto dest = open_destination(path, {});
  for (std::size_t at = 0; at < bytes.size(); at += block)
    dest->write(std::string_view(bytes).substr(at, block));
  if (!stored) return;
  dest->store(final);
  dest->write_rest(final);
}

void send(const std::string& path) {
  const std::string bytes = read_send_source(path, {}, 0xFFFF);
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()),
            &written, nullptr);
}

}  // namespace
}  // namespace vantrel

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fputs("usage: store_probe fetch|cut|send PATH\n", stderr);
    return 1;
  }
  const std::wstring command = argv[1];
  const std::string path = vantrel::utf8_of(argv[2]);
  try {
    if (command == L"send") {
      vantrel::send(path);
    } else {
      vantrel::fetch(path, command == L"fetch");
    }
  } catch (const vantrel::failure& failed) {
    std::fprintf(stderr, "vantrel: %s: %s\n", failed.object.c_str(), failed.reason.c_str());
    return failed.status;
  }
  return 0;
}
