#include "input/packet_log.h"

#include "input/file_read.h"
#include "input/kiss_reader.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <system_error>

namespace korvel {

namespace {

// The head of an entry: its kind and up to two numbers.
class Head {
 public:
  explicit Head(std::uint8_t kind) { bytes_[size_++] = kind; }
  Head& Number(std::uint64_t value) {
    while (value >= 0x80) {
      bytes_[size_++] = static_cast<std::uint8_t>(value | 0x80);
      value >>= 7;
    }
    bytes_[size_++] = static_cast<std::uint8_t>(value);
    return *this;
  }
  std::span<const std::uint8_t> Bytes() const { return {bytes_, size_}; }

 private:
  std::uint8_t bytes_[1 + 2 * 10];
  std::size_t size_ = 0;
};

std::span<const std::uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Text into pieces of kPieceSize for the caller's writer.
class TextOutput {
 public:
  TextOutput(const std::function<bool(std::string_view)>& write, char* buffer)
      : write_(write),
        own_(buffer == nullptr ? std::make_unique_for_overwrite<char[]>(kSize + kSlack) : nullptr),
        buffer_(buffer == nullptr ? own_.get() : buffer) {}

  bool Ok() const { return ok_; }

  void Text(std::string_view text) {
    while (!text.empty() && ok_) {
      if (used_ == kSize) Flush();
      const std::size_t n = std::min(kSize - used_, text.size());
      std::memcpy(buffer_ + used_, text.data(), n);
      used_ += n;
      text.remove_prefix(n);
    }
  }

  void Number(std::uint64_t value) {
    char digits[24];
    Text({digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits)});
  }

  // Each byte as two upper-case hex digits and a blank.
  void Hex(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty() && ok_) {
      std::size_t room = (kSize - used_) / 3;
      if (room == 0) {
        Flush();
        continue;
      }
      const std::size_t n = std::min(room, bytes.size());
      WriteHex(bytes.first(n), buffer_ + used_);
      used_ += 3 * n;
      bytes = bytes.subspan(n);
    }
  }

  // A beacon's two lines, "<n> | <hex> \r\n<time>: <hex> \r\n", the hex
  // made once; false (nothing written) when they do not fit into one piece.
  bool BeaconLines(std::span<const std::uint8_t> frame, std::string_view time) {
    char digits[24];
    const auto count = static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, frame.size()).ptr - digits);
    const std::size_t hex = 3 * frame.size();
    const std::size_t total = count + 3 + hex + 2 + time.size() + 2 + hex + 2;
    if (total > kSize) return false;
    if (kSize - used_ < total && !Flush()) return true;  // refused: nothing more is written
    char* p = buffer_ + used_;
    std::memcpy(p, digits, count);
    p += count;
    std::memcpy(p, " | ", 3);
    char* const hex_start = p + 3;
    WriteHex(frame, hex_start);
    p = hex_start + hex;
    std::memcpy(p, "\r\n", 2);
    p += 2;
    std::memcpy(p, time.data(), time.size());
    p += time.size();
    std::memcpy(p, ": ", 2);
    std::memcpy(p + 2, hex_start, hex);
    p += 2 + hex;
    std::memcpy(p, "\r\n", 2);
    used_ += total;
    return true;
  }

  // Hands over what is buffered; false once the writer has refused a piece.
  bool Flush() {
    if (ok_ && used_ > 0) ok_ = write_(std::string_view(buffer_, used_));
    used_ = 0;
    return ok_;
  }

 private:
  static constexpr std::size_t kSize = PacketLog::kPieceSize;
  // WriteHex stores four bytes for every three it writes.
  static constexpr std::size_t kSlack = PacketLog::kRenderSlack;

  // Two digits and a blank a byte, from a table, each stored as four bytes
  // (the fourth overwritten next, or slack).
  static void WriteHex(std::span<const std::uint8_t> bytes, char* out) {
    static constexpr std::array<std::array<char, 4>, 256> kTriples = [] {
      constexpr char kDigits[] = "0123456789ABCDEF";
      std::array<std::array<char, 4>, 256> triples{};
      for (std::size_t b = 0; b < 256; ++b) triples[b] = {kDigits[b >> 4], kDigits[b & 0x0F], ' ', 0};
      return triples;
    }();
    for (const std::uint8_t byte : bytes) {
      std::memcpy(out, kTriples[byte].data(), 4);
      out += 3;
    }
  }
  const std::function<bool(std::string_view)>& write_;
  std::unique_ptr<char[]> own_;
  char* buffer_;
  std::size_t used_ = 0;
  bool ok_ = true;
};

}  // namespace

// Walks the entries byte by byte across the blocks; a block in the
// temporary file is read into a buffer of the reader's own.
class PacketLogReader {
 public:
  explicit PacketLogReader(const PacketLog& log) : log_(log) {}

  bool AtEnd() const { return position_ >= log_.size_; }
  std::uint64_t Position() const { return position_; }
  void Seek(std::uint64_t position) { position_ = position; }
  // False once a block could not be read back from the temporary file.
  bool Ok() const { return ok_; }

  std::uint8_t Byte() {
    const std::uint8_t byte = Block(position_ / PacketLog::kBlockSize)[position_ % PacketLog::kBlockSize];
    ++position_;
    return byte;
  }
  std::uint64_t Number() {
    std::uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
      const std::uint8_t byte = Byte();
      value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0 || shift > 63) return value;
    }
  }
  // The next `size` bytes, in runs that lie within one block each.
  template <typename Consume>
  void Bytes(std::uint64_t size, Consume&& consume) {
    while (size > 0) {
      const std::size_t offset = position_ % PacketLog::kBlockSize;
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, PacketLog::kBlockSize - offset));
      consume(std::span<const std::uint8_t>(Block(position_ / PacketLog::kBlockSize) + offset, n));
      position_ += n;
      size -= n;
    }
  }

 private:
  const std::uint8_t* Block(std::size_t index) {
    if (index == current_index_) return current_;
    current_index_ = index;
    if (const auto& block = log_.blocks_[index]) return current_ = block.get();
    if (!spilled_block_) spilled_block_ = std::make_unique_for_overwrite<std::uint8_t[]>(PacketLog::kBlockSize);
    const auto offset = static_cast<off_t>(index * PacketLog::kBlockSize);
    std::size_t done = 0;
    while (done < PacketLog::kBlockSize) {
      const ssize_t n = ::pread(log_.spill_fd_, spilled_block_.get() + done, PacketLog::kBlockSize - done,
                                offset + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // What could not be read renders as zeros, which end the walk as a
        // log that is not what it should be.
        ok_ = false;
        std::memset(spilled_block_.get() + done, 0xFF, PacketLog::kBlockSize - done);
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    return current_ = spilled_block_.get();
  }

  const PacketLog& log_;
  std::uint64_t position_ = 0;
  std::size_t current_index_ = ~std::size_t{0};
  const std::uint8_t* current_ = nullptr;
  std::unique_ptr<std::uint8_t[]> spilled_block_;
  bool ok_ = true;
};

PacketLog::~PacketLog() { DropSpill(); }

void PacketLog::DropSpill() {
  FinishSpillWrites(true);
  if (spill_fd_ >= 0) ::close(spill_fd_);
  spill_fd_ = -1;
  spill_failed_ = false;
  // The blocks that were in the file are gone with it; the others stay for
  // reuse, in front.
  blocks_.erase(blocks_.begin(), blocks_.begin() + static_cast<std::ptrdiff_t>(spilled_));
  spilled_ = 0;
  spares_.clear();
}

void PacketLog::Clear() {
  DropSpill();
  blocks_.clear();
  size_ = 0;
  last_time_.clear();
  time_stored_ = false;
}

namespace {

bool WriteBlock(int fd, const std::uint8_t* block, off_t offset) {
  std::size_t done = 0;
  while (done < PacketLog::kBlockSize) {
    const ssize_t n = ::pwrite(fd, block + done, PacketLog::kBlockSize - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // a full disk
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

void PacketLog::FinishSpillWrites(bool wait) {
  while (!spill_writes_.empty()) {
    std::future<bool>& write = spill_writes_.front();
    if (!wait && write.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    const bool written = write.get();
    spill_writes_.pop_front();
    if (written && !spill_failed_) {
      // Kept in order: a block after one that failed stays in memory too,
      // so that the file holds exactly blocks [0, spilled_).
      std::unique_ptr<std::uint8_t[]> block = std::move(blocks_[spilled_]);
      ++spilled_;
      if (spares_.size() < spares_.capacity()) spares_.push_back(std::move(block));  // reserved: no throw
    } else {
      spill_failed_ = true;  // the blocks stay in memory
    }
  }
}

void PacketLog::Spill() {
  FinishSpillWrites(false);
  const std::size_t full = static_cast<std::size_t>(size_ / kBlockSize);
  while (!spill_failed_) {
    const std::size_t next = spilled_ + spill_writes_.size();
    if (blocks_.size() - next <= memory_blocks_ || next >= full) return;
    if (spill_writes_.size() == kSpillWrites) {
      FinishSpillWrites(true);
      continue;
    }
    if (spares_.capacity() < kSpillWrites) spares_.reserve(kSpillWrites);
    if (spill_fd_ < 0 && !OpenUnnamedTemporary(spill_fd_).ok) {
      spill_fd_ = -1;
      spill_failed_ = true;
      return;
    }
    const std::uint8_t* block = blocks_[next].get();
    const auto offset = static_cast<off_t>(next * kBlockSize);
    try {
      spill_writes_.push_back(
          std::async(std::launch::async, [fd = spill_fd_, block, offset] { return WriteBlock(fd, block, offset); }));
    } catch (const std::system_error&) {
      // No thread to be had: this one writes.
      std::promise<bool> written;
      written.set_value(WriteBlock(spill_fd_, block, offset));
      spill_writes_.push_back(written.get_future());
    }
  }
}

void PacketLog::Reserve(std::uint64_t bytes) {
  const std::uint64_t blocks = (size_ + bytes + kBlockSize - 1) / kBlockSize;
  if (blocks_.size() < blocks) Spill();
  while (blocks_.size() < blocks) {
    if (!spares_.empty()) {
      blocks_.push_back(std::move(spares_.back()));
      spares_.pop_back();
    } else {
      blocks_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(kBlockSize));
    }
  }
}

void PacketLog::Put(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const std::size_t offset = size_ % kBlockSize;
    const std::size_t n = std::min(size, kBlockSize - offset);
    std::memcpy(blocks_[size_ / kBlockSize].get() + offset, bytes, n);
    size_ += n;
    bytes += n;
    size -= n;
  }
}

void PacketLog::AddEntry(std::span<const std::uint8_t> head, std::span<const std::uint8_t> body) {
  Reserve(head.size() + body.size());
  Put(head.data(), head.size());
  Put(body.data(), body.size());
}

void PacketLog::AddFrame(std::span<const std::uint8_t> frame) {
  AddEntry(Head(kFrame).Number(frame.size()).Bytes(), frame);
}

void PacketLog::AddBeacon(std::span<const std::uint8_t> frame, std::string_view rx_time) {
  if (!time_stored_ || rx_time != last_time_) {
    time_stored_ = false;
    AddEntry(Head(kTime).Number(rx_time.size()).Bytes(), AsBytes(rx_time));
    last_time_.assign(rx_time);
    time_stored_ = true;
  }
  AddEntry(Head(kBeacon).Number(frame.size()).Bytes(), frame);
}

void PacketLog::AddSatnogsCounts(std::uint64_t lines, std::uint64_t kept) {
  AddEntry(Head(kSatnogsCounts).Number(lines).Number(kept).Bytes(), {});
}

void PacketLog::AddSatnogsLine(std::string_view time, std::uint64_t n) {
  AddEntry(Head(kSatnogsLine).Number(n).Number(time.size()).Bytes(), AsBytes(time));
}

void PacketLog::AddTooLong(std::uint64_t length) { AddEntry(Head(kTooLong).Number(length).Bytes(), {}); }

void PacketLog::AddLeftOut(std::uint64_t n) { AddEntry(Head(kLeftOut).Number(n).Bytes(), {}); }

void PacketLogListener::Frame(const ReceivedFrame& frame) {
  if (frame.kind == FrameKind::kBeacon) {
    log_.AddBeacon(frame.bytes, frame.rx_time);
  } else {
    log_.AddFrame(frame.bytes);
  }
  Added();
}

bool PacketLog::Drain(const std::function<bool(std::string_view)>& write) {
  if (!drain_buffer_) drain_buffer_ = std::make_unique_for_overwrite<char[]>(kPieceSize + kRenderSlack);
  const bool written = Render(write, drain_buffer_.get());
  DropSpill();
  size_ = 0;
  last_time_.clear();
  time_stored_ = false;
  return written;
}

bool PacketLog::Render(const std::function<bool(std::string_view)>& write, char* buffer) const {
  TextOutput out(write, buffer);
  PacketLogReader in(*this);
  std::string time;  // the reception time of the beacons that follow
  std::uint8_t beacon[256];
  const auto hex = [&](std::span<const std::uint8_t> run) { out.Hex(run); };
  const auto text = [&](std::span<const std::uint8_t> run) {
    out.Text({reinterpret_cast<const char*>(run.data()), run.size()});
  };
  while (!in.AtEnd() && out.Ok()) {
    switch (const std::uint8_t kind = in.Byte()) {
      case kFrame:
      case kBeacon: {
        const std::uint64_t n = in.Number();
        if (kind == kBeacon && n <= sizeof beacon) {
          // The common case at the speed of memory: the frame gathered from
          // its blocks, both lines in one go.
          std::size_t got = 0;
          in.Bytes(n, [&](std::span<const std::uint8_t> run) {
            std::memcpy(beacon + got, run.data(), run.size());
            got += run.size();
          });
          if (out.BeaconLines({beacon, got}, time)) break;
          in.Seek(in.Position() - n);
        }
        const std::uint64_t bytes = in.Position();
        out.Number(n);
        out.Text(" | ");
        in.Bytes(n, hex);
        out.Text("\r\n");
        if (kind == kBeacon) {
          out.Text(time);
          out.Text(": ");
          in.Seek(bytes);
          in.Bytes(n, hex);
          out.Text("\r\n");
        }
        break;
      }
      case kTime:
        time.clear();
        in.Bytes(in.Number(), [&](std::span<const std::uint8_t> run) {
          time.append(reinterpret_cast<const char*>(run.data()), run.size());
        });
        break;
      case kSatnogsCounts:
        out.Text("records from SatNOGS: ");
        out.Number(in.Number());
        out.Text("\r\nafter removing duplicates: ");
        out.Number(in.Number());
        out.Text("\r\n");
        break;
      case kSatnogsLine: {
        const std::uint64_t n = in.Number();
        in.Bytes(in.Number(), text);
        out.Text(" | ");
        out.Number(n);
        out.Text("\r\n");
        break;
      }
      case kTooLong:
        out.Text("frame of more than ");
        out.Number(kMaxKissFrame);
        out.Text(" bytes dropped | ");
        out.Number(in.Number());
        out.Text("\r\n");
        break;
      case kLeftOut:
        out.Number(in.Number());
        out.Text(" more frames that cannot be beacons\r\n");
        break;
      default:
        return false;  // never written: the log is not what it should be
    }
  }
  return out.Flush() && in.Ok();
}

std::string PacketLog::Text() const {
  std::string text;
  Write([&](std::string_view piece) {
    text.append(piece);
    return true;
  });
  return text;
}

}  // namespace korvel
