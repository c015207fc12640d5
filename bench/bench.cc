// vantrel-bench: vantrel against a plain reader on the same kind of line, at full speed.
//
// Fetch throughput and peak memory, system calls on the device, and the turnaround of a send,
// printed as one table. "--smoke" runs small sizes once and gives no verdict on speed.

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "sim/portfolio.h"
#include "sim/session.h"

namespace {

using namespace vantrel::sim;
namespace fs = std::filesystem;
using seconds = std::chrono::duration<double>;

constexpr std::size_t mib = 1024 * 1024;
constexpr std::size_t fetch_block = 65535;
constexpr auto deadline = std::chrono::minutes(5);

struct row {
  std::string figure, goal, measured, verdict;
};

std::string two_bytes(std::size_t n) {
  return {static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF)};
}

std::size_t answer_size(std::size_t size) {
  return size + 2 * ((size + fetch_block - 1) / fetch_block + 1);
}

// Keeps the calling thread on one processor. The reader and the Portfolio get one each, the
// same for every run, so that the scheduler's choices do not swamp what is measured.
void pin_to(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  sched_setaffinity(0, sizeof set, &set);
}

constexpr int reader_cpu = 0;
constexpr int portfolio_cpu = 1;

// What the Portfolio saw of a fetch: when the request came, and the most memory the
// program had taken by the time the last block had gone.
struct fetch_view {
  std::chrono::steady_clock::time_point request;
  long peak_kib = 0;
};

// The peak resident memory of PID's own program, from /proc: unlike the figure that wait4
// gives, it does not count the memory of the process that started it.
long peak_rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string field; status >> field;) {
    long value = 0;
    if (field == "VmHWM:" && status >> value) return value;
  }
  return 0;
}

// The Portfolio streaming CONTENT as fast as the line takes it, once a request has come.
peer_fn streaming_peer(const std::string& content, fetch_view* view = nullptr) {
  return [&content, view](endpoint& line, pid_t pid) {
    pin_to(portfolio_cpu);
    line.get();
    if (view) view->request = std::chrono::steady_clock::now();
    line.read(line.get());
    for (std::size_t at = 0; at < content.size(); at += fetch_block) {
      std::size_t n = std::min(fetch_block, content.size() - at);
      line.write(two_bytes(n));
      line.write(std::string_view(content).substr(at, n));
    }
    if (view) view->peak_kib = peak_rss_kib(pid);
    line.write(two_bytes(0));
    line.read_until_closed();
  };
}

// The Portfolio taking a send, answering each block at once with the next ready byte.
peer_fn taking_peer() {
  return [](endpoint& line, pid_t) {
    line.get();
    line.read(line.get());
    std::string size_header = line.read(2);
    std::size_t size = static_cast<unsigned char>(size_header[0]) +
                       256u * static_cast<unsigned char>(size_header[1]);
    for (std::size_t at = 0; at < size; at += 256) {
      line.write(" ");
      line.read(1 + std::min<std::size_t>(256, size - at));
    }
    line.read_until_closed();
  };
}

struct measured_run {
  program_end end;
  bool ok = false;
  seconds to_request{};  // from the start to the request on the line
  long peak_kib = 0;
};

class bench {
 public:
  bench(bool smoke, std::vector<std::size_t> sizes, bool only_fetch, bool paced_only,
        std::string binary)
      : smoke_(smoke),
        sizes_(std::move(sizes)),
        only_fetch_(only_fetch),
        paced_only_(paced_only),
        binary_(std::move(binary)) {
    // A fetched file goes where a user's would, to a file system on disk. It is removed right
    // after each run, before writeback begins.
    std::string pattern = (fs::temp_directory_path() / "vantrel-bench-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
  }
  ~bench() { fs::remove_all(dir_); }

  int run() {
    // Programs started from here inherit this processor.
    pin_to(reader_cpu);
    if (paced_only_) {
      for (std::size_t baud : {9600, 115200}) {
        paced(baud, false);
        paced(baud, true);
      }
      print();
      return failures_ == 0 ? 0 : 1;
    }
    for (std::size_t size : sizes_) fetch_throughput(size);
    if (!only_fetch_) {
      system_calls();
      send_turnaround();
      for (std::size_t baud : {9600, 115200}) {
        if (smoke_ && baud < 115200) continue;  // over a minute a run
        paced(baud, false);
        paced(baud, true);
      }
    }
    print();
    return failures_ == 0 ? 0 : 1;
  }

 private:
  // vantrel fetching CONTENT into a file.
  measured_run fetch(const std::string& content, const std::vector<std::string>& wrapper = {}) {
    pseudo_terminal line;
    std::vector<std::string> argv = wrapper;
    std::string dest = (dir_ / "fetched").string();
    argv.insert(argv.end(), {binary_, "-g", "BENCH.BIN", dest, line.device()});
    fetch_view view;
    auto start = std::chrono::steady_clock::now();
    auto end = run_session(line, argv, {}, streaming_peer(content, &view), deadline);
    measured_run result{end.program,
                        end.program.status == 0 && fs::file_size(dest) == content.size(),
                        view.request - start, view.peak_kib};
    fs::remove(dest);
    return result;
  }

  // A plain reader doing the least that vantrel does: it puts the request on the line, then
  // takes the whole answer off it with head, from a line of the same kind.
  measured_run plain_read(const std::string& content) {
    pseudo_terminal line;
    std::string script = "printf 'g\\011BENCH.BIN' >\"$1\" && exec head -c " +
                         std::to_string(answer_size(content.size())) + " <\"$1\"";
    std::vector<std::string> argv = {"sh", "-c", script, "sh", line.device()};
    auto end = run_session(line, argv, {}, streaming_peer(content), deadline);
    return {end.program, end.program.status == 0};
  }

  void fetch_throughput(std::size_t size) {
    std::string content(size, '\0');
    std::mt19937 random(static_cast<unsigned>(size));
    for (auto& byte : content) byte = static_cast<char>(random());

    int pairs = smoke_ ? 1 : size >= 256 * mib ? 9 : size >= 16 * mib ? 21 : 81;
    std::vector<double> ratios, our_ms, plain_ms, request_ms;
    long peak_kib = 0;
    if (!smoke_) {
      // One pair to warm caches up, not counted.
      fetch(content);
      plain_read(content);
    }
    for (int i = 0; i < pairs; ++i) {
      // Alternate which goes first, so that neither always meets a warmer machine.
      measured_run ours, plain;
      if (i % 2 == 0) {
        ours = fetch(content);
        plain = plain_read(content);
      } else {
        plain = plain_read(content);
        ours = fetch(content);
      }
      if (!ours.ok || !plain.ok) {
        add({"fetch " + label(size), "completes", "failed", "FAIL"});
        return;
      }
      ratios.push_back(seconds(ours.end.elapsed).count() / seconds(plain.end.elapsed).count());
      our_ms.push_back(seconds(ours.end.elapsed).count() * 1e3);
      plain_ms.push_back(seconds(plain.end.elapsed).count() * 1e3);
      request_ms.push_back(ours.to_request.count() * 1e3);
      peak_kib = std::max(peak_kib, ours.peak_kib);
    }
    double median = median_of(ratios);
    double goal = size >= 256 * mib ? 1.30 : 1.10;
    std::string goal_text = "median <= " + fixed(goal, 2);
    // Before its request vantrel waits for a quiet line; a small file may take longer by that.
    double request = median_of(request_ms);
    if (size < 16 * mib) {
      goal += request / median_of(plain_ms);
      goal_text = "median <= 1.10 + wait = " + fixed(goal, 2);
    }
    add({"fetch " + label(size) + ": start to request", "reported", fixed(request, 1) + " ms",
         "-"});
    std::ostringstream measured;
    measured << std::fixed << std::setprecision(3) << median << " (" << ratios.front() << "-"
             << ratios.back() << ", " << pairs << " pairs; " << std::setprecision(1)
             << median_of(our_ms) << " vs " << median_of(plain_ms) << " ms)";
    add({"fetch " + label(size) + ": time / plain reader", goal_text, measured.str(),
         speed_verdict(median <= goal)});

    // A fetch into a regular file streams it to disk, so memory does not grow with the file.
    // It is judged at the largest size; smaller sizes are reported.
    double peak_mib = static_cast<double>(peak_kib) / 1024.0;
    constexpr double limit = 16;
    bool judged = size >= 256 * mib || smoke_;
    add({"fetch " + label(size) + ": peak RSS", judged ? "<= 16 MiB" : "reported",
         fixed(peak_mib, 1) + " MiB", judged ? verdict(peak_mib > 0 && peak_mib <= limit) : "-"});
  }

  // System calls on the device, counted with strace.
  void system_calls() {
    if (std::system("command -v strace >/dev/null 2>&1") != 0) {
      add({"system calls on the device", "strace", "not installed", "SKIPPED"});
      return;
    }
    std::size_t size = 1 * mib;
    std::string content(size, 'x');
    std::size_t blocks = (size + fetch_block - 1) / fetch_block + 1;
    std::string log = (dir_ / "strace.log").string();
    auto trace =
        std::vector<std::string>{"strace", "-qq", "-y", "-e", "trace=read,write", "-o", log};
    if (!fetch(content, trace).ok) {
      add({"fetch under strace", "completes", "failed", "FAIL"});
      return;
    }
    auto [reads, writes] = count_device_calls(log);
    std::size_t read_limit = size / 1024 + blocks + 2;
    add({"fetch 1 MiB: writes on the device", "1", std::to_string(writes), verdict(writes == 1)});
    add({"fetch 1 MiB: reads on the device", "<= " + std::to_string(read_limit),
         std::to_string(reads), verdict(reads <= read_limit)});

    std::size_t send_size = 65535;
    auto sent = send(send_size, trace);
    if (!sent.ok) {
      add({"send under strace", "completes", "failed", "FAIL"});
      return;
    }
    std::size_t send_blocks = (send_size + 255) / 256;
    std::size_t send_writes = count_device_calls(log).second;
    add({"send 65535 B: writes on the device", std::to_string(1 + send_blocks),
         std::to_string(send_writes), verdict(send_writes == 1 + send_blocks)});
  }

  measured_run send(std::size_t size, const std::vector<std::string>& wrapper = {}) {
    std::string source = (dir_ / "send.bin").string();
    std::ofstream(source, std::ios::binary) << std::string(size, 's');
    pseudo_terminal line;
    std::vector<std::string> argv = wrapper;
    argv.insert(argv.end(), {binary_, "-p", source, "SENT.BIN", line.device()});
    auto end = run_session(line, argv, {}, taking_peer(), deadline);
    return {end.program, end.program.status == 0};
  }

  void send_turnaround() {
    const std::size_t size = 65535;
    const double blocks = 256;
    int runs = smoke_ ? 1 : 9;
    std::vector<double> wall, cpu;
    for (int i = 0; i < runs; ++i) {
      auto sent = send(size);
      if (!sent.ok) {
        add({"send 65535 B", "completes", "failed", "FAIL"});
        return;
      }
      const rusage& u = sent.end.usage;
      double cpu_s = static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                     static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
      wall.push_back(seconds(sent.end.elapsed).count() / blocks * 1e6);
      cpu.push_back(cpu_s / blocks * 1e6);
    }
    add({"send 65535 B: time per block", "reported", fixed(median_of(wall), 1) + " us", "-"});
    add({"send 65535 B: vantrel CPU per block", "reported", fixed(median_of(cpu), 1) + " us", "-"});
  }

  // A transfer through a simulated Portfolio that paces the line at BAUD, against the time
  // its bytes take on such a line: a fetch of 64 KiB, or a send of 65535 bytes. vantrel runs
  // with -b BAUD, so that it waits the quiet window of that speed before its request.
  void paced(std::size_t baud, bool sending) {
    const std::size_t size = smoke_ ? 8 * 1024 : sending ? 65535 : 64 * 1024;
    const std::string name = "BENCH.BIN";
    fs::create_directories(dir_ / "drive");
    const std::string local = (dir_ / "local.bin").string();
    std::ofstream(sending ? local : (dir_ / "drive" / name).string(), std::ios::binary)
        << std::string(size, 'b');
    // On the line: the request, then the answer's blocks with their lengths and the end
    // block, or the size, a ready byte and a marker for each block of 256.
    const std::size_t request = 2 + name.size();
    const std::size_t blocks =
        sending ? (size + 255) / 256 : (size + fetch_block - 1) / fetch_block;
    const std::size_t on_line =
        sending ? request + 2 + 2 * blocks + size : request + size + 2 * (blocks + 1);
    const double line_time = static_cast<double>(on_line) * 10 / static_cast<double>(baud);
    const double quiet =
        static_cast<double>(baud <= 9600 ? 20 : 10) * 11 / static_cast<double>(baud);

    const std::vector<std::string> argv = {binary_,
                                           "-b",
                                           std::to_string(baud),
                                           sending ? "-p" : "-g",
                                           sending ? local : name,
                                           sending ? name : local};
    auto end = paced_run(baud, argv);
    // The floor: a plain sender that does nothing but the protocol, on the same line.
    if (sending && !smoke_ && baud > 9600) {
      auto plain = paced_run(baud, {"/proc/self/exe", "--plain-send", std::to_string(size)});
      add({"plain send at " + std::to_string(baud) + " baud: time / line time", "reported",
           plain.program.status == 0 ? fixed(seconds(plain.program.elapsed).count() / line_time, 4)
                                     : "failed",
           "-"});
    }
    const std::string figure = std::string(sending ? "send 65535 B" : "fetch 64 KiB") + " at " +
                               std::to_string(baud) + " baud: time / line time";
    if (smoke_) {
      add({figure, "completes", end.program.status == 0 ? "completed" : "failed",
           end.program.status == 0 ? "-" : "FAIL"});
      return;
    }
    const double ratio = seconds(end.program.elapsed).count() / line_time;
    const double goal = 1.01 + quiet / line_time;
    add({figure, "<= 1.01 + quiet = " + fixed(goal, 4),
         fixed(ratio, 4) + " (" + fixed(seconds(end.program.elapsed).count(), 2) + " vs " +
             fixed(line_time, 2) + " s)",
         verdict(end.program.status == 0 && ratio <= goal)});
    if (baud > 9600) trace_cost(baud, argv, figure.substr(0, figure.find(':')));
    // Through a USB adapter, each ready byte waits for the adapter's latency timer: its
    // default of 16 ms, and the 1 ms it can be set to.
    if (sending && baud > 9600) {
      for (int ms : {16, 1}) {
        auto held = paced_run(baud, argv, std::chrono::milliseconds(ms));
        const double time = seconds(held.program.elapsed).count();
        add({figure.substr(0, figure.find(':')) + ", --latency=" + std::to_string(ms) +
                 ": time / line time",
             "reported",
             held.program.status == 0 ? fixed(time / line_time, 4) + " (" + fixed(time, 2) +
                                            " vs " + fixed(line_time, 2) + " s)"
                                      : "failed",
             held.program.status == 0 ? "-" : "FAIL"});
      }
    }
  }

  // The transfer of ARGV on a line paced at BAUD, with --trace against without it: pairs of
  // runs, which goes first alternating, and the median of their ratios. A trace costs no
  // more than the noise between two runs.
  void trace_cost(std::size_t baud, const std::vector<std::string>& argv, const std::string& what) {
    std::vector<std::string> traced_argv = argv;
    traced_argv.insert(traced_argv.begin() + 1, "--trace=" + (dir_ / "trace.txt").string());
    constexpr int pairs = 5;
    std::vector<double> ratios;
    for (int i = 0; i < pairs; ++i) {
      session_end plain, traced;
      if (i % 2 == 0) {
        plain = paced_run(baud, argv);
        traced = paced_run(baud, traced_argv);
      } else {
        traced = paced_run(baud, traced_argv);
        plain = paced_run(baud, argv);
      }
      if (plain.program.status != 0 || traced.program.status != 0) {
        add({what + ", --trace", "completes", "failed", "FAIL"});
        return;
      }
      ratios.push_back(seconds(traced.program.elapsed).count() /
                       seconds(plain.program.elapsed).count());
    }
    fs::remove(dir_ / "trace.txt");
    const double median = median_of(ratios);
    add({what + ", --trace: time / without", "median <= 1.01",
         fixed(median, 4) + " (" + fixed(ratios.front(), 4) + "-" + fixed(ratios.back(), 4) + ", " +
             std::to_string(pairs) + " pairs)",
         verdict(median <= 1.01)});
  }

  // ARGV with the device appended, against a Portfolio paced at BAUD behind an adapter with
  // this LATENCY.
  session_end paced_run(std::size_t baud, std::vector<std::string> argv,
                        std::chrono::milliseconds latency = {}) {
    pseudo_terminal line;
    argv.push_back(line.device());
    std::ostringstream log;
    portfolio drive({.folder = dir_ / "drive", .baud = baud, .latency = latency}, log);
    return run_session(
        line, argv, {},
        [&](endpoint& peer, pid_t) {
          pin_to(portfolio_cpu);
          drive.serve(peer);
        },
        deadline);
  }

  // Read and write calls on the pseudo-terminal's device side in an strace log.
  static std::pair<std::size_t, std::size_t> count_device_calls(const std::string& log) {
    std::ifstream in(log);
    std::regex call("^(read|write)\\([0-9]+</dev/pts/[0-9]+>");
    std::size_t reads = 0, writes = 0;
    std::smatch m;
    for (std::string text; std::getline(in, text);) {
      if (std::regex_search(text, m, call)) (m[1] == "read" ? reads : writes)++;
    }
    return {reads, writes};
  }

  // Sorts VALUES and gives the middle one.
  static double median_of(std::vector<double>& values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  }

  void add(row r) {
    if (r.verdict == "FAIL") ++failures_;
    rows_.push_back(std::move(r));
  }
  std::string verdict(bool met) const { return met ? "met" : "FAIL"; }
  std::string speed_verdict(bool met) const { return smoke_ ? "-" : verdict(met); }
  static std::string label(std::size_t size) {
    return size >= mib ? std::to_string(size / mib) + " MiB" : std::to_string(size / 1024) + " KiB";
  }
  static std::string fixed(double value, int digits) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(digits) << value;
    return text.str();
  }

  void print() const {
    std::size_t widths[4] = {6, 4, 8, 7};
    for (const auto& r : rows_) {
      widths[0] = std::max(widths[0], r.figure.size());
      widths[1] = std::max(widths[1], r.goal.size());
      widths[2] = std::max(widths[2], r.measured.size());
      widths[3] = std::max(widths[3], r.verdict.size());
    }
    auto line = [&](const std::string& a, const std::string& b, const std::string& c,
                    const std::string& d) {
      std::cout << "| " << std::left << std::setw(static_cast<int>(widths[0])) << a << " | "
                << std::setw(static_cast<int>(widths[1])) << b << " | "
                << std::setw(static_cast<int>(widths[2])) << c << " | "
                << std::setw(static_cast<int>(widths[3])) << d << " |\n";
    };
    line("figure", "goal", "measured", "verdict");
    line(std::string(widths[0], '-'), std::string(widths[1], '-'), std::string(widths[2], '-'),
         std::string(widths[3], '-'));
    for (const auto& r : rows_) line(r.figure, r.goal, r.measured, r.verdict);
  }

  bool smoke_;
  std::vector<std::size_t> sizes_;
  bool only_fetch_;
  bool paced_only_;
  std::string binary_;
  fs::path dir_;
  std::vector<row> rows_;
  int failures_ = 0;
};

}  // namespace

// The least a sender does: the request and the size, then a block for each ready byte, on a
// raw line. Run as "vantrel-bench --plain-send SIZE DEVICE".
int plain_send(std::size_t size, const std::string& device) {
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios raw{};
  if (fd < 0 || tcgetattr(fd, &raw) != 0) return 1;
  cfmakeraw(&raw);
  tcsetattr(fd, TCSANOW, &raw);
  const std::string request = std::string("p\t") + "BENCH.BIN" + two_bytes(size);
  if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return 1;
  const std::string block = "0" + std::string(256, 'b');
  for (std::size_t sent = 0; sent < size;) {
    char byte = 0;
    do {
      if (::read(fd, &byte, 1) != 1) return 1;
    } while (byte != 0x20);
    const std::size_t n = std::min<std::size_t>(256, size - sent);
    if (::write(fd, block.data(), n + 1) != static_cast<ssize_t>(n + 1)) return 1;
    sent += n;
  }
  tcdrain(fd);
  return 0;
}

int main(int argc, char* argv[]) {
  if (argc == 4 && std::string(argv[1]) == "--plain-send") {
    return plain_send(std::stoul(argv[2]), argv[3]);
  }
  bool smoke = false;
  bool paced_only = false;
  std::vector<std::size_t> sizes;
  std::string binary = VANTREL_BINARY;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--smoke") {
      smoke = true;
    } else if (arg == "--paced") {
      paced_only = true;
    } else if (arg.starts_with("--binary=")) {
      binary = arg.substr(9);
    } else if (arg.starts_with("--fetch-mib=") && std::stoul(arg.substr(12)) > 0) {
      sizes.push_back(std::stoul(arg.substr(12)) * mib);
    } else {
      std::cerr << "usage: vantrel-bench [--smoke] [--paced] [--fetch-mib=N]... [--binary=PATH]\n"
                   "  --smoke         small sizes once, no verdict on speed\n"
                   "  --paced         only the transfers on lines paced at 9600 and 115200\n"
                   "  --fetch-mib=N   only the fetch figures, for a file of N MiB\n"
                   "  --binary=PATH   measure another build of vantrel, to compare two\n";
      return 2;
    }
  }
  bool only_fetch = !sizes.empty();
  if (sizes.empty()) {
    sizes = smoke ? std::vector<std::size_t>{64 * 1024, 1 * mib}
                  : std::vector<std::size_t>{1 * mib, 16 * mib, 256 * mib};
  }
  return bench(smoke, sizes, only_fetch, paced_only, binary).run();
}
