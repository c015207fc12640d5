/*
 * Plays the Portfolio's half of the transfer protocol over an endpoint. A request is a command
 * byte, a length byte and a name. A fetch is answered with blocks that each carry a two-byte
 * length, ended by a length of 0; a send is taken in blocks of up to 256 bytes, each invited by a
 * ready byte and opened by a marker. Files pass through memory whole, so a send that breaks off
 * leaves the folder untouched. The faults set in the options act inside these same steps, and a
 * lost line leaves as line_closed for the caller to handle.
 */
#include "sim/portfolio.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/names.h"

namespace vantrel::sim {
namespace {

constexpr std::uint8_t fetch_command = 0x67;
constexpr std::uint8_t send_command = 0x70;
constexpr std::uint8_t ready_byte = 0x20;
constexpr std::uint8_t block_marker = 0x30;
constexpr std::size_t send_block_size = 256;

// Bytes sent as noise before a ready byte: anything but 0x20, the block marker included.
constexpr char noise_bytes[] = {0x30, 0x0D, 0x0A, 0x00, 0x1A, 0x7F, static_cast<char>(0xFF), 0x21};

// Low byte first: 300 is 0x012C and goes out as 0x2C 0x01. Higher bits are dropped, so VALUE must
// not exceed 65535.
std::string two_bytes(std::size_t value) {
  return {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
}

// A descriptor closed when it goes out of scope.
struct descriptor {
  int fd;
  explicit descriptor(int f) : fd(f) {}
  descriptor(const descriptor&) = delete;
  ~descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// The names in the folder open on FOLDER; none when it cannot be read.
std::vector<std::string> entries_of(int folder) {
  std::vector<std::string> names;
  // closedir also closes the descriptor given to fdopendir, so the listing runs on a duplicate and
  // FOLDER stays open for the caller's openat.
  const int own = folder < 0 ? -1 : fcntl(folder, F_DUPFD_CLOEXEC, 0);
  DIR* listing = own < 0 ? nullptr : fdopendir(own);
  if (!listing) {
    if (own >= 0) ::close(own);
    return names;
  }
  while (const dirent* entry = readdir(listing)) names.emplace_back(entry->d_name);
  closedir(listing);
  return names;
}

// Writes a fetch answer until the fault's budget of bytes is spent, then hangs up or, when
// QUIET, says nothing more until the host closes the line.
class answer_writer {
 public:
  answer_writer(endpoint& line, std::optional<std::size_t> budget, bool quiet)
      : line_(line), budget_(budget), quiet_(quiet) {}

  void write(std::string_view bytes) {
    // With a budget of 5, a two-byte header passes and 3 bytes of the block after it go out before
    // the fault strikes. A write that ends exactly on the budget still passes, so a budget as long
    // as the whole answer causes no fault.
    if (budget_ && written_ + bytes.size() > *budget_) {
      line_.write(bytes.substr(0, *budget_ - written_));
      if (quiet_) line_.read_until_closed();
      line_.hang_up();
      throw line_closed();
    }
    line_.write(bytes);
    written_ += bytes.size();
  }

 private:
  endpoint& line_;
  std::optional<std::size_t> budget_;
  bool quiet_;
  std::size_t written_ = 0;
};

}  // namespace

// random_ is seeded from options_, not from the moved-from parameter; this needs options_ to stay
// declared before random_.
portfolio::portfolio(portfolio_options options, std::ostream& log)
    : options_(std::move(options)), log_(log), random_(options_.random_seed.value_or(0)) {}

void portfolio::serve(endpoint& line) {
  line.pace(options_.baud);
  line.hold_for(options_.latency);
  if (options_.hold_output) line.hold_output();
  send_stale(line);
  serve(line, line.get());
}

void portfolio::send_stale(endpoint& line) {
  // As a Portfolio still answering an earlier fetch sends it: block after block, with a
  // pause between them while it reads on.
  constexpr std::size_t block = 256;
  // 600 stale bytes go out as blocks of 256, 256 and 88.
  for (std::size_t sent = 0; sent < options_.stale_bytes;) {
    const std::size_t n = std::min(block, options_.stale_bytes - sent);
    line.write(two_bytes(n) + std::string(n, 'S'));
    sent += n;
    line.pause(options_.stale_pause);
  }
  if (options_.stale_bytes > 0) line.write(two_bytes(0));
}

void portfolio::serve(endpoint& line, std::uint8_t command) {
  // Repeated here because a caller that has read the command byte itself enters at this overload.
  line.pace(options_.baud);
  line.hold_for(options_.latency);
  if (command != fetch_command && command != send_command) {
    log_ << "vantrel-sim: ignoring byte 0x" << std::hex << int{command} << std::dec
         << " where a request should begin\n";
    return;
  }
  std::size_t length = line.get();
  std::string name = line.read(length);
  if (command == fetch_command) {
    answer_fetch(line, name);
  } else {
    take_send(line, name);
  }
}

std::size_t portfolio::next_block_size() {
  if (options_.random_seed) {
    return std::uniform_int_distribution<std::size_t>(1, options_.random_max)(random_);
  }
  // Sizes 100,200 give 100, 200, 100 and so on. The index is not reset between requests, so the
  // next fetch carries on in the list where the last one stopped.
  std::size_t size = options_.cut[cut_index_ % options_.cut.size()];
  ++cut_index_;
  return size;
}

std::optional<std::string> portfolio::load(const std::string& name) {
  auto file = drive_file_name(name);
  if (!file) {
    log_ << "vantrel-sim: refusing the name \"" << name << "\"\n";
    return std::nullopt;
  }
  descriptor folder(::open(options_.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // DOS finds a name whatever its letters' case.
  const auto entry = matching_entry(entries_of(folder.fd), *file);
  // Opening relative to the descriptor that was listed keeps both steps in the same folder, even
  // if its path changes in between. O_NOFOLLOW makes a symbolic link fail to open, so it is
  // reported as no such file.
  descriptor in(folder.fd < 0 || !entry
                    ? -1
                    : openat(folder.fd, entry->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (in.fd < 0 || fstat(in.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    log_ << "vantrel-sim: " << *file << ": no such file on the drive\n";
    return std::nullopt;
  }
  std::string content;
  char chunk[64 * 1024];
  ssize_t n;
  while ((n = ::read(in.fd, chunk, sizeof chunk)) > 0) content.append(chunk, n);
  if (n < 0) {
    log_ << "vantrel-sim: " << *file << ": " << std::strerror(errno) << "\n";
    return std::nullopt;
  }
  return content;
}

void portfolio::store(const std::string& name, const std::string& content) {
  auto file = drive_file_name(name);
  if (!file) {
    log_ << "vantrel-sim: refusing the name \"" << name << "\"; the file is dropped\n";
    return;
  }
  descriptor folder(::open(options_.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // DOS replaces the file of that name whatever its letters' case, and names a new one in
  // capitals.
  file = matching_entry(entries_of(folder.fd), *file).value_or(dos_stored_name(*file));
  descriptor out(folder.fd < 0
                     ? -1
                     : openat(folder.fd, file->c_str(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  std::string_view left = content;
  while (out.fd >= 0 && !left.empty()) {
    // write may take only part of the data, so the loop goes on with the rest.
    ssize_t n = ::write(out.fd, left.data(), left.size());
    if (n <= 0) break;
    left.remove_prefix(static_cast<std::size_t>(n));
  }
  if (out.fd < 0 || !left.empty()) {
    log_ << "vantrel-sim: " << *file << ": cannot store: " << std::strerror(errno) << "\n";
    return;
  }
  log_ << "vantrel-sim: stored " << *file << " (" << content.size() << " bytes)\n";
}

void portfolio::answer_fetch(endpoint& line, const std::string& name) {
  // A file that cannot be loaded is answered like an empty one, with the end block alone; only the
  // log tells them apart.
  std::string content = load(name).value_or("");
  answer_writer out(
      line, options_.quiet_after_bytes ? options_.quiet_after_bytes : options_.hang_up_after_bytes,
      options_.quiet_after_bytes.has_value());
  std::size_t blocks = 0;
  for (std::size_t at = 0; at < content.size(); ++blocks) {
    // The size must be at least 1, since 0 would read as the end block and AT would not advance. A
    // 1000-byte file with a cut of 400 goes as 400, 400 and 200.
    std::size_t size = std::min({next_block_size(), content.size() - at, std::size_t{65535}});
    line.pause(options_.think);
    out.write(two_bytes(size));
    out.write(std::string_view(content).substr(at, size));
    at += size;
  }
  out.write(two_bytes(0));
  blocks_sent_ = blocks;
  log_ << "vantrel-sim: sent " << name << " (" << content.size() << " bytes in " << blocks
       << " blocks)\n";
}

void portfolio::take_send(endpoint& line, const std::string& name) {
  std::string size_header = line.read(2);
  // The casts keep bytes above 0x7F from turning negative where char is signed. 0x2C 0x01 gives 44
  // + 256 = 300.
  std::size_t size =
      static_cast<std::uint8_t>(size_header[0]) + 256u * static_cast<std::uint8_t>(size_header[1]);
  std::string content;
  // BLOCK counts the blocks already taken, so a fault set to 2 strikes before the third ready
  // byte. A size of 0 skips the loop and stores an empty file.
  for (std::size_t block = 0; content.size() < size; ++block) {
    if (options_.hang_up_after_blocks && block == *options_.hang_up_after_blocks) {
      line.hang_up();
      throw line_closed();
    }
    if (options_.quiet_after_blocks && block == *options_.quiet_after_blocks) {
      line.read_until_closed();
      throw line_closed();
    }
    std::string ready;
    for (std::size_t i = 0; i < options_.noise; ++i) {
      ready += noise_bytes[i % sizeof noise_bytes];
    }
    ready += static_cast<char>(ready_byte);
    line.pause(options_.think);
    line.write(ready);
    std::uint8_t marker = line.get();
    if (marker != block_marker) {
      log_ << "vantrel-sim: expected the block marker, got 0x" << std::hex << int{marker}
           << std::dec << "; the file is dropped\n";
      return;
    }
    // The last block is cut to what is missing: 300 bytes come as 256 and 44.
    content += line.read(std::min(send_block_size, size - content.size()));
  }
  store(name, content);
}

}  // namespace vantrel::sim
