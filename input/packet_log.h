// The raw packet log: a line for every KISS frame (two for a beacon) and for
// every SatNOGS line of the loads. It is kept in binary, in blocks of a
// mebibyte that never move, and rendered as text only when written: a
// million beacons take about a hundred megabytes here, not the half gigabyte
// of their text, and growing it copies nothing. Past a bound, the oldest
// full blocks move to an unnamed temporary file, so that ten million
// beacons do not hold a gigabyte of memory for a log that is read only
// when it is written out.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "input/frame_dispatch.h"

namespace korvel {

class PacketLog {
 public:
  PacketLog() = default;
  ~PacketLog();
  PacketLog(const PacketLog&) = delete;
  PacketLog& operator=(const PacketLog&) = delete;

  static constexpr std::size_t kBlockSize = std::size_t{1} << 20;
  // Write hands the text over in pieces of at most this many bytes.
  static constexpr std::size_t kPieceSize = std::size_t{1} << 20;
  // Room a render buffer has past kPieceSize for the table-made hex.
  static constexpr std::size_t kRenderSlack = 8;

  void Clear();
  bool Empty() const { return size_ == 0; }

  // "<n> | <hex> \r\n": the frame's length and its bytes as hex digit pairs,
  // each followed by a blank.
  void AddFrame(std::span<const std::uint8_t> frame);
  // A beacon's frame: the frame's line, then "<rx_time>: <hex> \r\n". The
  // time is stored only when it differs from the one of the beacon before.
  void AddBeacon(std::span<const std::uint8_t> frame, std::string_view rx_time);
  // "records from SatNOGS: <lines>\r\nafter removing duplicates: <kept>\r\n"
  void AddSatnogsCounts(std::uint64_t lines, std::uint64_t kept);
  // "<time> | <n>\r\n"
  void AddSatnogsLine(std::string_view time, std::uint64_t n);
  // A KISS frame dropped as too long: "frame of more than <limit> bytes
  // dropped | <length>\r\n", the length after the text as a SatNOGS line
  // has its count.
  void AddTooLong(std::uint64_t length);
  // "<n> more frames that cannot be beacons\r\n": frames received live
  // that the log (and the capture) left out.
  void AddLeftOut(std::uint64_t n);

  // Renders the text in order, piece by piece, each handed to `write` until
  // it returns false; returns false then, true when all was written.
  bool Write(const std::function<bool(std::string_view)>& write) const { return Render(write, nullptr); }
  // Write, then empty the log but keep its blocks and the text buffer for
  // the entries that follow: a log streamed out as it grows touches the same
  // few mebibytes over and over.
  bool Drain(const std::function<bool(std::string_view)>& write);
  // The whole text at once: for tests and small logs.
  std::string Text() const;

  // The bytes the entries take and the blocks that hold them, in memory or
  // in the temporary file.
  std::uint64_t StoredBytes() const { return size_; }
  std::size_t Blocks() const { return blocks_.size(); }
  std::size_t BlocksInMemory() const { return blocks_.size() - spilled_ + spares_.size(); }

  // How many blocks stay in memory before the oldest go to the temporary
  // file (at least 1). When the file cannot be made or written, they stay.
  static constexpr std::size_t kMemoryBlocks = 64;
  // Blocks are written to the file on other threads, so that the thread
  // adding entries does not wait for the copy into the system's cache; at
  // most this many at a time, and as many written ones are kept for the
  // blocks that follow. Memory holds at most the bound plus twice this.
  static constexpr std::size_t kSpillWrites = 2;
  void SetMemoryBlocks(std::size_t blocks) { memory_blocks_ = blocks < 1 ? 1 : blocks; }

 private:
  // An entry: its kind, then numbers as base-128 varints and bytes.
  enum Kind : std::uint8_t { kFrame, kBeacon, kTime, kSatnogsCounts, kSatnogsLine, kTooLong, kLeftOut };

  // Blocks for `bytes` more; may throw std::bad_alloc and then adds no entry
  // in part, so that the log stays readable after a failed load.
  void Reserve(std::uint64_t bytes);
  void Put(const void* data, std::size_t size);
  void AddEntry(std::span<const std::uint8_t> head, std::span<const std::uint8_t> body);
  // `buffer`: kPieceSize + kRenderSlack bytes to render into; null: one of
  // its own.
  bool Render(const std::function<bool(std::string_view)>& write, char* buffer) const;

  // The oldest blocks in memory beyond the bound, if full, to the file.
  void Spill();
  // Takes in the writes done, in order; `wait`: also those still running.
  void FinishSpillWrites(bool wait);
  void DropSpill();

  friend class PacketLogReader;
  // Null for a block in the temporary file, at its index times kBlockSize.
  std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
  std::size_t spilled_ = 0;  // blocks [0, spilled_) are in the file
  // Writes of blocks [spilled_, spilled_ + size) running, oldest first:
  // true when the block is in the file. The blocks stay in blocks_ until
  // their write is taken in.
  std::deque<std::future<bool>> spill_writes_;
  // Blocks whose bytes are in the file, for the next blocks: no fresh
  // memory to fault in.
  std::vector<std::unique_ptr<std::uint8_t[]>> spares_;
  int spill_fd_ = -1;
  bool spill_failed_ = false;  // the file could not be made or written: no more tries
  std::size_t memory_blocks_ = kMemoryBlocks;
  std::uint64_t size_ = 0;     // bytes of entries
  std::string last_time_;      // the time stored last, valid once time_stored_
  bool time_stored_ = false;
  std::unique_ptr<char[]> drain_buffer_;  // kept from one Drain to the next
};

// Where a log that streams sends its text: the log is rendered into it and
// emptied whenever it holds kLogStreamBytes, and once at the end by its
// owner. False ends nothing here; the owner stops the load.
using LogStream = std::function<bool(std::string_view)>;
inline constexpr std::uint64_t kLogStreamBytes = std::uint64_t{1} << 20;

// The frame listener that keeps the packet log: a line for every frame (two
// for a beacon), every dropped frame and every SatNOGS line, and one for
// each count of frames a live reception left out (a TNC flooding frames
// that cannot be beacons gets ten lines a second and such counts,
// input/tnc_reception.h).
class PacketLogListener : public FrameListener {
 public:
  // `stream` empty: the log grows with the load.
  explicit PacketLogListener(PacketLog& log, LogStream stream = {}) : log_(log), stream_(std::move(stream)) {}

  void Frame(const ReceivedFrame& frame) override;
  void FrameTooLong(std::uint64_t length) override {
    log_.AddTooLong(length);
    Added();
  }
  void FramesLeftOut(std::uint64_t n) override {
    log_.AddLeftOut(n);
    Added();
  }
  void SatnogsCounts(std::uint64_t lines, std::uint64_t kept) override {
    log_.AddSatnogsCounts(lines, kept);
    Added();
  }
  void SatnogsLine(std::string_view rx_time, std::string_view payload) override {
    log_.AddSatnogsLine(rx_time, SatnogsPayloadBytes(payload));
    Added();
  }

 private:
  void Added() {
    if (stream_ && log_.StoredBytes() >= kLogStreamBytes) log_.Drain(stream_);
  }
  PacketLog& log_;
  LogStream stream_;
};

}  // namespace korvel
