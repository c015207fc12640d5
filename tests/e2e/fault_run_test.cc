// End-to-end fault runs: seeded fetches by the built vantrel on a pseudo-terminal.
// Randomised fault runs: each seed draws a file, the way the answer is cut, the state of the
// destination and one fault, runs a fetch against it and checks what every run must keep.
// A failing seed reproduces alone:
//   VANTREL_FAULT_SEEDS=SEED:1 tests/vantrel_fault_runs
// scripts/fault-run.sh runs many in parallel.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "rig.h"
#include "sim/endpoint.h"
#include "sim/pseudo_terminal.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

enum class state { missing, existing, empty, hard_link, symbolic_link };
enum class fault { none, stale, hang_up, silence, cut_block, signal, size_limit };

const char* const state_names[] = {"missing", "existing", "empty", "hard link", "symbolic link"};
const char* const fault_names[] = {"none",      "stale input", "hang-up",        "silence",
                                   "cut block", "signal",      "file-size limit"};
constexpr int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2};

struct draw {
  std::string content;
  std::vector<std::size_t> cut;  // block sizes
  state dest = state::missing;
  fault what = fault::none;
  std::size_t at = 0;  // where in the answer the fault strikes
  int signal = 0;
  rlim_t limit = 0;
  std::vector<std::chrono::milliseconds> stale_pauses;

  std::string answer() const {
    std::string bytes;
    std::size_t from = 0;
    for (std::size_t size : cut) {
      bytes += length_bytes(size) + content.substr(from, size);
      from += size;
    }
    return bytes + length_bytes(0);
  }
  std::string describe() const {
    return std::to_string(content.size()) + " bytes in " + std::to_string(cut.size()) +
           " blocks, destination " + state_names[static_cast<int>(dest)] + ", fault " +
           fault_names[static_cast<int>(what)] + " at " + std::to_string(at) +
           (signal ? ", signal " + std::to_string(signal) : "") +
           (limit ? ", limit " + std::to_string(limit) : "");
  }
};

draw make_draw(std::uint32_t seed) {
  std::mt19937 random(seed);
  auto below = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  draw d;
  const std::size_t sizes[] = {0, 1 + below(300), 1 + below(70000), 1 + below(300000)};
  d.content = every_byte_value(sizes[below(4)], seed);
  const std::size_t largest = std::size_t{1} << (1 + below(16));
  for (std::size_t left = d.content.size(); left > 0;) {
    std::size_t n = std::min(left, 1 + below(std::min<std::size_t>(largest, 65535)));
    d.cut.push_back(n);
    left -= n;
  }
  d.dest = static_cast<state>(below(5));
  d.what = static_cast<fault>(below(7));
  const std::size_t total = d.answer().size();
  switch (d.what) {
    case fault::hang_up: {
      // At a block's start, or once the whole answer is out.
      std::size_t block = below(d.cut.size() + 2), offset = 0;
      for (std::size_t i = 0; i < block && i < d.cut.size(); ++i) offset += 2 + d.cut[i];
      d.at = block > d.cut.size() ? total : offset;
      break;
    }
    case fault::cut_block:
    case fault::silence:
      d.at = below(total);
      break;
    case fault::signal:
      d.at = below(total + 1);
      d.signal = signals[below(std::size(signals))];
      break;
    case fault::size_limit:
      d.limit = 1 + below(2 * d.content.size() + 16);
      break;
    case fault::stale:
      for (std::size_t i = 0, n = 1 + below(5); i < n; ++i) {
        d.stale_pauses.push_back(std::chrono::milliseconds(5 + below(120)));
      }
      break;
    case fault::none:
      break;
  }
  return d;
}

std::vector<std::uint32_t> seeds() {
  std::uint32_t first = 1, count = 24;
  if (const char* text = std::getenv("VANTREL_FAULT_SEEDS")) {
    std::string range = text;
    first = static_cast<std::uint32_t>(std::stoul(range.substr(0, range.find(':'))));
    if (range.find(':') != std::string::npos) {
      count = static_cast<std::uint32_t>(std::stoul(range.substr(range.find(':') + 1)));
    }
  }
  std::vector<std::uint32_t> all;
  for (std::uint32_t i = 0; i < count; ++i) all.push_back(first + i);
  return all;
}

// True when ERR is a progress line of "+" marks ended by one newline, followed when FAILED
// by one "vantrel: ..." line (the marks then may be missing).
bool console_shape(const std::string& err, bool failed) {
  std::size_t at = err.find_first_not_of('+');
  if (at == std::string::npos) return false;
  if (at > 0) {
    if (err[at] != '\n') return false;
    ++at;
  }
  if (!failed) return at > 0 && at == err.size();
  const std::string message = err.substr(at);
  return message.starts_with("vantrel: ") && message.find('\n') == message.size() - 1;
}

class FaultRun : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(FaultRun, KeepsEveryPromise) {
  const draw d = make_draw(GetParam());
  SCOPED_TRACE(d.describe());
  const std::string answer = d.answer();
  // A line with echo shows anything the run lets it echo; stale input must arrive before
  // the run makes the line raw, where such a line would echo it itself.
  // A run that fails while the Portfolio still sends leaves the rest to the line's own
  // settings, which may echo it: such a run gets a raw line.
  rig line(d.what == fault::stale || d.what == fault::size_limit);
  const fs::path home = line.dir().path() / "home";
  fs::create_directories(home / "real");
  const std::string dest = (home / "dest").string();
  const std::string old_content = every_byte_value(5000, GetParam() + 1000);
  switch (d.dest) {
    case state::missing:
      break;
    case state::existing:
      write_file(dest, old_content);
      chmod(dest.c_str(), 0604);
      break;
    case state::empty:
      write_file(dest, "");
      break;
    case state::hard_link:
      write_file(dest, old_content);
      fs::create_hard_link(dest, home / "other-name");
      break;
    case state::symbolic_link:
      write_file((home / "real" / "file").string(), old_content);
      fs::create_symlink("real/file", dest);
      break;
  }
  const std::string file_written =
      d.dest == state::symbolic_link ? (home / "real" / "file").string() : dest;
  const bool holds_data = d.dest != state::missing && d.dest != state::empty;
  const std::string before = folder_state(home.string()) + folder_state((home / "real").string());

  // An old transfer is under way before the run starts: its first block is already waiting.
  const std::string old_block = length_bytes(256) + std::string(256, 'O');
  if (d.what == fault::stale) {
    ASSERT_EQ(write(line.line().master(), old_block.data(), old_block.size()),
              static_cast<ssize_t>(old_block.size()));
  }
  std::string extra;
  std::vector<std::string> args = {"-g", "F", dest, line.device()};
  if (d.what == fault::silence) args.insert(args.begin(), {"-t", "1"});
  // The size limit holds for every file the run writes: its console goes to FIFOs then.
  std::optional<fifo_reader> out, err;
  run_options console;
  if (d.what == fault::size_limit) {
    console = {.out = line.dir() / "out", .err = line.dir() / "err"};
    out.emplace(console.out);
    err.emplace(console.err);
  }
  auto result = line.run(
      args,
      [&](sim::endpoint& p, pid_t vantrel) {
        if (d.what == fault::stale) {
          for (std::size_t i = 0; i < d.stale_pauses.size(); ++i) {
            if (i > 0) p.write(old_block);
            std::this_thread::sleep_for(d.stale_pauses[i]);
          }
          p.write(length_bytes(0));
        }
        p.read(3);
        if (d.what == fault::size_limit) {
          rlimit cap{d.limit, d.limit};
          prlimit(vantrel, RLIMIT_FSIZE, &cap, nullptr);
        }
        switch (d.what) {
          case fault::hang_up:
          case fault::cut_block:
            p.write(std::string_view(answer).substr(0, d.at));
            p.hang_up();
            return;
          case fault::silence:
            p.write(std::string_view(answer).substr(0, d.at));
            break;
          case fault::signal:
            p.write(std::string_view(answer).substr(0, d.at));
            kill(vantrel, d.signal);
            break;
          default:
            p.write(answer);
        }
        extra = p.read_until_closed();
      },
      console);
  if (err) result.err = err->content();

  ASSERT_FALSE(result.hung);
  EXPECT_EQ(result.peer_error, "");
  const int status = result.status;
  std::set<int> allowed;
  switch (d.what) {
    case fault::none:
    case fault::stale:
      allowed = {0, 5};
      break;
    case fault::hang_up:
      // A hang-up after the end block comes too late to matter.
      allowed = d.at == answer.size() ? std::set<int>{0, 5} : std::set<int>{3};
      break;
    case fault::cut_block:
    case fault::silence:
      allowed = {3};
      break;
    case fault::signal:
      allowed = {0, 5, 128 + d.signal};
      break;
    case fault::size_limit:
      allowed = {0, 4, 5};
      break;
  }
  EXPECT_TRUE(allowed.count(status)) << "status " << status << ": " << result.err;
  const bool empty_over_data = d.content.empty() && holds_data;
  if (status == 5) {
    EXPECT_TRUE(empty_over_data) << result.err;
  }
  if (empty_over_data && (d.what == fault::none || d.what == fault::stale)) {
    EXPECT_EQ(status, 5) << result.err;
  }

  if (status == 0) {
    // An empty file into a new or empty destination is kept, with a warning.
    std::string progress = result.err;
    if (d.content.empty()) {
      EXPECT_TRUE(progress.ends_with(empty_warning("F"))) << result.err;
      progress.resize(progress.size() - std::min(progress.size(), empty_warning("F").size()));
    }
    EXPECT_TRUE(console_shape(progress, false)) << result.err;
    EXPECT_TRUE(read_file(file_written) == d.content) << "exit 0, yet the file is not the one sent";
    struct stat info {};
    ASSERT_EQ(stat(file_written.c_str(), &info), 0);
    const mode_t mode = d.dest == state::existing  ? 0604
                        : d.dest == state::missing ? 0666 & ~current_umask()
                                                   : 0644 & ~current_umask();
    if (d.dest == state::existing || d.dest == state::missing) {
      EXPECT_EQ(info.st_mode & 07777, mode);
    }
    if (d.dest == state::hard_link) {
      EXPECT_TRUE(fs::equivalent(dest, home / "other-name"));
    }
    if (d.dest == state::symbolic_link) {
      EXPECT_TRUE(fs::is_symlink(dest));
    }
    const std::size_t entries =
        std::distance(fs::directory_iterator(home), fs::directory_iterator());
    EXPECT_EQ(entries, d.dest == state::hard_link ? 3u : 2u) << "something was left behind";
  } else {
    EXPECT_TRUE(console_shape(result.err, true)) << result.err;
    EXPECT_EQ(folder_state(home.string()) + folder_state((home / "real").string()), before)
        << "a failed run changed the destination or left something behind";
  }
  expect_line_as_found(result, extra, d.what == fault::hang_up || d.what == fault::cut_block);
}

INSTANTIATE_TEST_SUITE_P(FaultRun, FaultRun, ::testing::ValuesIn(seeds()),
                         [](const ::testing::TestParamInfo<std::uint32_t>& seed) {
                           return "Seed" + std::to_string(seed.param);
                         });

}  // namespace
}  // namespace vantrel::test
