// KISS captures: frames between FEND bytes, FEND and FESC escaped.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "input/frame_sink.h"

namespace korvel {

inline constexpr std::uint8_t kFend = 0xC0;
inline constexpr std::uint8_t kFesc = 0xDB;
inline constexpr std::uint8_t kTfend = 0xDC;
inline constexpr std::uint8_t kTfesc = 0xDD;

// Cuts a byte stream into unescaped frames. It is fed the stream in pieces
// of any size (a file read in pieces, a socket's reads) and keeps its state
// from one piece to the next. Every FEND ends the current frame and begins
// the next; FENDs back to back are idle fill and make no frame. Bytes before
// the first FEND are skipped. A FESC followed by a byte other than TFEND or
// TFESC is a bad escape: the FESC is kept as data, and so is the byte (a
// second FESC begins an escape itself); a FESC cut off by a FEND or the end
// of the stream is kept and counted too.
class KissDeframer {
 public:
  // Hands each frame the piece completes to on_frame(span), valid during
  // the call only.
  template <typename OnFrame>
  void Feed(std::span<const std::uint8_t> bytes, OnFrame&& on_frame);
  // The end of the stream: a frame cut off by it goes to on_frame. The
  // deframer starts over afterwards; the count of bad escapes stays.
  template <typename OnFrame>
  void Finish(OnFrame&& on_frame);

  std::uint64_t BadEscapes() const { return bad_escapes_; }

 private:
  enum class State { kBeforeFirstFend, kInFrame, kAfterFesc };
  template <typename OnFrame>
  void CloseFrame(OnFrame& on_frame);

  State state_ = State::kBeforeFirstFend;
  std::vector<std::uint8_t> current_;
  std::uint64_t bad_escapes_ = 0;
};

// A source of KISS frames for the sink: fed the bytes of one capture (or
// stream) in pieces, then finished at its end.
class KissSource {
 public:
  explicit KissSource(FrameSink& sink) : sink_(sink) {}
  void Feed(std::span<const std::uint8_t> bytes) {
    deframer_.Feed(bytes, [this](std::span<const std::uint8_t> frame) { sink_.KissFrame(frame); });
  }
  // The frame cut off by the end, then the bad escapes to the sink's
  // counters.
  void Finish();

 private:
  FrameSink& sink_;
  KissDeframer deframer_;
  std::uint64_t reported_escapes_ = 0;
};

// A whole capture held in memory: Feed and Finish.
void ReadKissBytes(std::span<const std::uint8_t> bytes, FrameSink& sink);

template <typename OnFrame>
void KissDeframer::CloseFrame(OnFrame& on_frame) {
  if (state_ == State::kAfterFesc) {
    current_.push_back(kFesc);
    ++bad_escapes_;
  }
  state_ = State::kInFrame;
  if (!current_.empty()) on_frame(std::span<const std::uint8_t>(current_));
  current_.clear();
}

template <typename OnFrame>
void KissDeframer::Feed(std::span<const std::uint8_t> bytes, OnFrame&& on_frame) {
  const std::uint8_t* p = bytes.data();
  const std::uint8_t* const end = p + bytes.size();
  while (p != end) {
    switch (state_) {
      case State::kBeforeFirstFend: {
        const void* fend = std::memchr(p, kFend, static_cast<std::size_t>(end - p));
        if (fend == nullptr) return;
        p = static_cast<const std::uint8_t*>(fend) + 1;
        state_ = State::kInFrame;
        break;
      }
      case State::kInFrame: {
        // Plain bytes are copied a run at a time.
        const std::uint8_t* run = p;
        while (p != end && *p != kFend && *p != kFesc) ++p;
        current_.insert(current_.end(), run, p);
        if (p == end) return;
        if (*p++ == kFend) {
          CloseFrame(on_frame);
        } else {
          state_ = State::kAfterFesc;
        }
        break;
      }
      case State::kAfterFesc: {
        const std::uint8_t byte = *p++;
        if (byte == kFend) {
          CloseFrame(on_frame);
          break;
        }
        state_ = State::kInFrame;
        if (byte == kTfend) {
          current_.push_back(kFend);
        } else if (byte == kTfesc) {
          current_.push_back(kFesc);
        } else {
          ++bad_escapes_;
          current_.push_back(kFesc);
          if (byte == kFesc) {
            state_ = State::kAfterFesc;
          } else {
            current_.push_back(byte);
          }
        }
        break;
      }
    }
  }
}

template <typename OnFrame>
void KissDeframer::Finish(OnFrame&& on_frame) {
  if (state_ != State::kBeforeFirstFend) CloseFrame(on_frame);
  state_ = State::kBeforeFirstFend;
  current_.clear();
}

}  // namespace korvel
