/*
 * Moves bytes between callers and a borrowed byte channel, turning each channel result into state
 * flags. Input goes from read_some() through take() into the read-ahead buffer or straight to the
 * caller; output collects in pending_ until flush() gives it to write_all(). Both channel loops
 * refuse to start once a flag is set, so a stream that has failed or ended moves nothing more
 * until attach(), which must also come before the first transfer.
 */
#include "link/stream/channel_stream.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "link/trace/trace.h"

namespace vantrel {

// Keeps only the channel's address, so the channel has to outlive its use here. Time-out, fixed
// deadline, tick and trace are not reset.
void channel_stream::attach(byte_channel& channel, const std::string& path) {
  path_ = path;
  channel_ = &channel;
  eof_ = fail_ = bad_ = timed_out_ = false;
  error_.clear();
}

void channel_stream::open_failed(const std::string& path, const std::error_code& error) {
  path_ = path;
  fail_ = true;
  error_ = error;
}

void channel_stream::close() {
  if (!is_open()) {
    fail_ = true;
    return;
  }
  channel_ = nullptr;
  trace_ = nullptr;
}

void channel_stream::record_failure(const std::error_code& error) {
  if (!error_) error_ = error;
  bad_ = fail_ = true;
}

void channel_stream::fix_deadline() { fixed_deadline_ = clock::now() + timeout_; }

void channel_stream::set_tick(std::function<void()> tick, std::chrono::milliseconds every) {
  ticker_ = ticker({std::move(tick), every});
}

// A zero time-out wins even over a fixed deadline. With 500 ms set and a deadline fixed 200 ms
// ago, 300 ms are left; with none fixed, each call starts a new 500 ms.
wait_deadline channel_stream::deadline() const {
  if (timeout_.count() == 0) return std::nullopt;
  return fixed_deadline_.value_or(clock::now() + timeout_);
}

std::size_t channel_stream::read_some(char* dest, std::size_t size) {
  if (!good()) {
    fail_ = true;
    return 0;
  }
  // Taken once before the loop, so that interrupted waits share one deadline instead of each
  // starting a new one.
  const wait_deadline until = deadline();
  for (;;) {
    const io_result got = channel_->read_some(dest, size, until, tick());
    switch (got.status) {
      case io_status::interrupted:
        continue;
      case io_status::timed_out:
        timed_out_ = fail_ = true;
        return 0;
      case io_status::failed:
        record_failure(got.error);
        return 0;
      case io_status::end:
        eof_ = fail_ = true;
        return 0;
      case io_status::done:
        break;
    }
    if (got.count > 0 && trace_) trace_->record(direction_, dest, got.count);
    return got.count;
  }
}

std::string channel_stream::read_all(std::size_t limit) {
  std::string content;
  std::size_t chunk = std::min<std::size_t>(limit, 16 * 1024);
  while (content.size() < limit) {
    std::size_t have = content.size();
    // With a limit of 40000 and reads that fill their room, the string grows to 16384, 32768, then
    // 40000; the resize after the read trims it to the bytes that came.
    content.resize(std::min(limit, have + chunk));
    std::size_t n = read_some(content.data() + have, content.size() - have);
    content.resize(have + n);
    if (n == 0) {
      // Reaching the end of the file is what a complete read looks like.
      if (eof_ && !bad_) fail_ = false;
      break;
    }
  }
  return content;
}

void channel_stream::write_all(std::string_view data) {
  if (!good()) {
    fail_ = true;
    return;
  }
  // The whole write gets one time-out: a line that takes a byte now and then is still held.
  std::optional<clock::time_point> own = fixed_deadline_;
  if (!fixed_deadline_ && timeout_.count() != 0) fix_deadline();
  while (!data.empty()) {
    const io_result put = channel_->write_some(data, deadline(), tick());
    if (put.status == io_status::interrupted) continue;
    if (put.status == io_status::timed_out) {
      timed_out_ = fail_ = true;
      break;
    }
    // A done write of no bytes counts as an I/O error; otherwise the loop could spin without
    // progress.
    if (put.status != io_status::done || put.count == 0) {
      record_failure(put.error ? put.error : std::make_error_code(std::errc::io_error));
      break;
    }
    if (trace_) trace_->record(direction_, data.data(), put.count);
    data.remove_prefix(put.count);
  }
  // Puts back the caller's deadline, or none, so that one made for this write does not shorten
  // later waits.
  fixed_deadline_ = own;
}

// A derived class that holds the channel as a member must close before this runs, as that member
// is already destroyed by then.
out_stream::~out_stream() {
  if (is_open()) close();
}

void out_stream::put(std::uint8_t byte) {
  write(std::string_view(reinterpret_cast<char*>(&byte), 1));
}

void out_stream::write(std::string_view bytes) {
  if (!good()) {
    mark_failed();
    return;
  }
  pending_.append(bytes);
}

void out_stream::flush() {
  if (pending_.empty()) return;
  write_all(pending_);
  // A failed write leaves the stream bad; its pending bytes are not offered again.
  pending_.clear();
}

void out_stream::close() {
  if (is_open()) flush();
  channel_stream::close();
}

bool in_stream::get(std::uint8_t& byte) {
  if (begin_ == end_ && !refill()) return false;
  byte = static_cast<std::uint8_t>(buffer_[begin_++]);
  return true;
}

std::size_t in_stream::take(char* dest, std::size_t size) {
  std::size_t n = read_some(dest, size);
  received_ += n;
  return n;
}

std::size_t in_stream::read(char* dest, std::size_t size) {
  std::size_t copied = 0;
  while (copied < size) {
    // With 100 bytes buffered, a read of 10000 copies those 100 first, then asks the channel for
    // 9900 straight into dest.
    if (begin_ == end_ && size - copied >= direct_read_size) {
      // Nothing buffered and a large read: let the channel fill DEST itself.
      std::size_t n = take(dest + copied, size - copied);
      if (n == 0) break;
      copied += n;
      continue;
    }
    if (begin_ == end_ && !refill()) break;
    std::size_t n = std::min(size - copied, end_ - begin_);
    std::memcpy(dest + copied, buffer_.get() + begin_, n);
    begin_ += n;
    copied += n;
  }
  return copied;
}

std::size_t in_stream::read_available(char* dest, std::size_t size) {
  if (size == 0) return 0;
  if (begin_ == end_) {
    if (size >= direct_read_size) return take(dest, size);
    if (!refill()) return 0;
  }
  const std::size_t n = std::min(size, end_ - begin_);
  std::memcpy(dest, buffer_.get() + begin_, n);
  begin_ += n;
  return n;
}

std::size_t in_stream::discard() {
  const std::size_t dropped = end_ - begin_;
  begin_ = end_ = 0;
  return dropped;
}

void in_stream::trace_dropped(const char* bytes, std::size_t size) {
  if (line_trace* to = trace()) to->record(trace_direction::discarded, bytes, size);
}

bool in_stream::refill() {
  if (!buffer_) buffer_.reset(new char[buffer_size]);
  begin_ = 0;
  // On a failure take() gives 0, so both indexes are 0 and the buffer counts as empty.
  end_ = take(buffer_.get(), buffer_size);
  return end_ > 0;
}

void in_stream::close() {
  begin_ = end_ = 0;
  channel_stream::close();
}

}  // namespace vantrel
