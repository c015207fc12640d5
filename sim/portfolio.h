#ifndef VANTREL_SIM_PORTFOLIO_H
#define VANTREL_SIM_PORTFOLIO_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "sim/endpoint.h"

namespace vantrel::sim {

struct portfolio_options {
  // The Portfolio's drive: fetched files come from here, sent files are stored here.
  std::filesystem::path folder = {};
  // Sizes of the blocks that a fetched file is cut into, used in turn.
  std::vector<std::size_t> cut{65535};
  // Cut into blocks of random size from 1 to random_max instead, from this seed.
  std::optional<std::uint32_t> random_seed = std::nullopt;
  std::size_t random_max = 65535;
  // Faults: hang up after this many bytes of a fetch answer, or after this many blocks of a
  // send; send this many bytes other than the ready byte before each ready byte.
  std::optional<std::size_t> hang_up_after_bytes = std::nullopt;
  std::optional<std::size_t> hang_up_after_blocks = std::nullopt;
  std::size_t noise = 0;
  // Faults of a Portfolio that stays on the line: go quiet after this many bytes of a fetch
  // answer or this many blocks of a send; before reading a request, send the rest of an
  // earlier fetch answer, this many bytes in blocks of 256 with a pause after each, and its
  // end block; hold the host's output from the start.
  std::optional<std::size_t> quiet_after_bytes = std::nullopt;
  std::optional<std::size_t> quiet_after_blocks = std::nullopt;
  std::size_t stale_bytes = 0;
  std::chrono::milliseconds stale_pause{60};
  bool hold_output = false;
  // The line's speed, 10 bits a character (0: the pseudo-terminal's own), and a pause before
  // each ready byte and each block, as the Portfolio's own work takes.
  std::size_t baud = 0;
  std::chrono::milliseconds think{0};
  // A USB serial adapter's latency timer between the Portfolio and the host: what the
  // Portfolio sends is held until this long after the first byte held, or until 62 are held.
  std::chrono::milliseconds latency{0};
};

// The transfer program on the Portfolio, answering one request at a time.
class portfolio {
 public:
  portfolio(portfolio_options options, std::ostream& log);

  // Reads one request and answers it. Throws line_closed when the line goes.
  void serve(endpoint& line);
  // Sends the rest of an earlier transfer, when the options ask for it.
  void send_stale(endpoint& line);
  // Serves a request whose command byte has been read already.
  void serve(endpoint& line, std::uint8_t command);
  // The data blocks of the last fetch answer sent whole, the end block not counted.
  std::size_t blocks_sent() const { return blocks_sent_; }

 private:
  void answer_fetch(endpoint& line, const std::string& name);
  void take_send(endpoint& line, const std::string& name);
  std::size_t next_block_size();
  std::optional<std::string> load(const std::string& name);
  void store(const std::string& name, const std::string& content);

  portfolio_options options_;
  std::ostream& log_;
  std::mt19937 random_;
  std::size_t cut_index_ = 0;
  std::size_t blocks_sent_ = 0;
};

}  // namespace vantrel::sim

#endif
