// A Windows program for the tests of the serial port on a COM port under Wine: it runs one
// command of standard input at a time on a win32_serial_port and answers each on a line of
// standard output, so that the test on the pseudo-terminal's other side can act between them.
// Times are the call's own, in milliseconds, measured here.
//   path NAME                 -> "path P", the path that opens NAME
//   open NAME                 -> "ok" or "error CODE TEXT"
//   setup BAUD|-              -> "ok" or "error CODE TEXT" (-: the speed as found)
//   dcb                       -> "dcb baud=B bytesize=N parity=P stopbits=S ctsflow=C rts=R
//                                 dtr=D outx=X inx=I"
//   describe                  -> "describe TEXT" or "describe none"
//   read SIZE DEADLINE        -> "read STATUS HEX MS": one read_some
//   receive COUNT DEADLINE    -> "receive STATUS HEX MS": read_some until COUNT bytes came
//   write COUNT HEX DEADLINE  -> "write STATUS N MS": COUNT bytes of HEX repeated, written
//                                with write_some until all went or one did not
//   waiting                   -> "waiting N"
//   purge                     -> "ok"
//   drain DEADLINE            -> "drain STATUS MS"
//   restore TIMEOUT           -> "restore 1" (nothing dropped) or "restore 0"
//   tick EVERY                -> "ok": the reads, writes and drains after it call a tick
//                                EVERY milliseconds (0: none)
//   ticks                     -> "ticks N": the ticks called since the last "ticks"
// STATUS is done, end, timed_out, interrupted or failed:CODE; a DEADLINE of 0 waits for ever.
// The program ends at the end of its input, closing the port (which puts it back).
#include <windows.h>

#include <chrono>
#include <cstddef>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "link/base/message.h"
#include "link/line/serial_port.h"
#include "link/line/serial_port_win32.h"
#include "link/stream/byte_channel.h"
#include "link/stream/wait_tick.h"

namespace {

using vantrel::io_result;
using vantrel::io_status;
using clock_type = std::chrono::steady_clock;

std::string to_hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    hex.push_back(digits[byte / 16]);
    hex.push_back(digits[byte % 16]);
  }
  return hex;
}

std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::string status_text(const io_result& result) {
  switch (result.status) {
    case io_status::done:
      return "done";
    case io_status::end:
      return "end";
    case io_status::timed_out:
      return "timed_out";
    case io_status::interrupted:
      return "interrupted";
    case io_status::failed:
      return "failed:" + std::to_string(result.error.value());
  }
  return "?";
}

std::string error_text(const std::error_code& error) {
  if (!error) return "ok";
  return "error " + std::to_string(error.value()) + " " + vantrel::os_error(error);
}

long long since(clock_type::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start).count();
}

vantrel::wait_deadline deadline_in(long long ms) {
  return vantrel::deadline_after(std::chrono::milliseconds(ms));
}

std::string dcb_text(void* handle) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(handle, &dcb)) return "dcb error " + std::to_string(GetLastError());
  std::ostringstream text;
  text << "dcb baud=" << dcb.BaudRate << " bytesize=" << int{dcb.ByteSize}
       << " parity=" << int{dcb.Parity} << " stopbits=" << int{dcb.StopBits}
       << " ctsflow=" << dcb.fOutxCtsFlow << " rts=" << dcb.fRtsControl
       << " dtr=" << dcb.fDtrControl << " outx=" << dcb.fOutX << " inx=" << dcb.fInX;
  return text.str();
}

// The port, and the tick that its waits call.
struct session {
  vantrel::win32_serial_port port;
  vantrel::wait_tick tick;
  long long ticks = 0;
};

std::string run(session& s, const std::string& line) {
  vantrel::win32_serial_port& port = s.port;
  std::istringstream in(line);
  std::string command;
  in >> command;
  if (command == "path") {
    std::string name;
    in >> name;
    return "path " + vantrel::com_port_path(name);
  }
  if (command == "open") {
    std::string name;
    in >> name;
    return error_text(port.open(name));
  }
  if (command == "setup") {
    std::string baud;
    in >> baud;
    return error_text(
        port.set_up(baud == "-" ? std::nullopt : std::optional<unsigned long>(std::stoul(baud))));
  }
  if (command == "dcb") return dcb_text(port.native_handle());
  if (command == "describe") return "describe " + port.description().value_or("none");
  if (command == "read" || command == "receive") {
    std::size_t size = 0;
    long long deadline = 0;
    in >> size >> deadline;
    const auto until = deadline_in(deadline);
    std::string got(size, '\0');
    std::size_t count = 0;
    io_result result;
    vantrel::ticker ticker(s.tick);
    const auto start = clock_type::now();
    do {
      result = port.read_some(got.data() + count, size - count, until, &ticker);
      count += result.count;
    } while (command == "receive" && result.status == io_status::done && count < size);
    const long long ms = since(start);
    got.resize(count);
    return command + " " + status_text(result) + " " + to_hex(got) + " " + std::to_string(ms);
  }
  if (command == "write") {
    std::size_t count = 0;
    std::string hex;
    long long deadline = 0;
    in >> count >> hex >> deadline;
    const std::string piece = from_hex(hex);
    std::string data;
    while (data.size() < count) data += piece;
    data.resize(count);
    const auto until = deadline_in(deadline);
    std::size_t done = 0;
    io_result result;
    vantrel::ticker ticker(s.tick);
    const auto start = clock_type::now();
    while (done < data.size()) {
      result = port.write_some(std::string_view(data).substr(done), until, &ticker);
      if (result.status != io_status::done) break;
      done += result.count;
    }
    return "write " + status_text(result) + " " + std::to_string(done) + " " +
           std::to_string(since(start));
  }
  if (command == "waiting") return "waiting " + std::to_string(port.waiting());
  if (command == "purge") {
    port.purge();
    return "ok";
  }
  if (command == "drain") {
    long long deadline = 0;
    in >> deadline;
    const auto start = clock_type::now();
    const io_result result = port.drain(deadline_in(deadline), s.tick);
    return "drain " + status_text(result) + " " + std::to_string(since(start));
  }
  if (command == "restore") {
    long long timeout = 0;
    in >> timeout;
    return std::string("restore ") + (port.restore(std::chrono::milliseconds(timeout)) ? "1" : "0");
  }
  if (command == "tick") {
    long long every = 0;
    in >> every;
    s.tick = {};
    if (every > 0) s.tick = {[&s] { ++s.ticks; }, std::chrono::milliseconds(every)};
    return "ok";
  }
  if (command == "ticks") {
    const long long ticks = s.ticks;
    s.ticks = 0;
    return "ticks " + std::to_string(ticks);
  }
  return "unknown " + command;
}

}  // namespace

int main() {
  session s;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::cout << run(s, line) << std::endl;
  }
  return 0;
}
