// KISS captures: frames between FEND bytes, FEND and FESC escaped.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <vector>

#include "input/frame_dispatch.h"

namespace korvel {

inline constexpr std::uint8_t kFend = 0xC0;
inline constexpr std::uint8_t kFesc = 0xDB;
inline constexpr std::uint8_t kTfend = 0xDC;
inline constexpr std::uint8_t kTfesc = 0xDD;

// The longest frame kept, command byte included, after unescaping. An AX.25
// frame is a few hundred bytes; a stream that never sends a FEND (a broken
// TNC, a file that is no capture) must not be held whole, nor logged as hex
// three times its size.
inline constexpr std::size_t kMaxKissFrame = std::size_t{1} << 16;

// Cuts a byte stream into unescaped frames. It is fed the stream in pieces
// of any size (a file read in pieces, a socket's reads) and keeps its state
// from one piece to the next. Every FEND ends the current frame and begins
// the next; FENDs back to back are idle fill and make no frame. Bytes before
// the first FEND are skipped. A FESC followed by a byte other than TFEND or
// TFESC is a bad escape: the FESC is kept as data, and so is the byte (a
// second FESC begins an escape itself); a FESC cut off by a FEND or the end
// of the stream is kept and counted too, and its frame is marked as cut in
// an escape: the byte it stood for is unknown, so such a frame is never a
// beacon. A frame longer than kMaxKissFrame bytes is dropped: its bytes are
// counted, not kept, up to its end.
class KissDeframer {
 public:
  // Hands each frame the piece completes to on_frame(span) or, when it
  // takes one, on_frame(span, bool cut_escape), the span valid during the
  // call only, and the length of each dropped frame to
  // on_too_long(std::uint64_t).
  template <typename OnFrame, typename OnTooLong>
  void Feed(std::span<const std::uint8_t> bytes, OnFrame&& on_frame, OnTooLong&& on_too_long);
  template <typename OnFrame>
  void Feed(std::span<const std::uint8_t> bytes, OnFrame&& on_frame) {
    Feed(bytes, on_frame, [](std::uint64_t) {});
  }
  // The end of the stream: a frame cut off by it goes to on_frame. The
  // deframer starts over afterwards; the counts stay.
  template <typename OnFrame, typename OnTooLong>
  void Finish(OnFrame&& on_frame, OnTooLong&& on_too_long);
  template <typename OnFrame>
  void Finish(OnFrame&& on_frame) {
    Finish(on_frame, [](std::uint64_t) {});
  }
  // A stream cut off, its frame in progress incomplete (a connection lost):
  // that frame is dropped, never joined to what a new stream brings. True
  // when a frame was in progress.
  bool Abandon();
  // The length so far of the frame in progress when it is over the limit
  // and being dropped, else 0: a stream cut off during such a frame still
  // reports it.
  std::uint64_t DroppingLength() const { return too_long_ ? length_ : 0; }

  std::uint64_t BadEscapes() const { return bad_escapes_; }
  std::uint64_t TooLongFrames() const { return too_long_frames_; }

 private:
  enum class State { kBeforeFirstFend, kInFrame, kAfterFesc };
  template <typename OnFrame, typename OnTooLong>
  void CloseFrame(OnFrame& on_frame, OnTooLong& on_too_long);
  template <typename OnFrame>
  static void Hand(OnFrame& on_frame, std::span<const std::uint8_t> frame, bool cut_escape) {
    if constexpr (std::is_invocable_v<OnFrame&, std::span<const std::uint8_t>, bool>) {
      on_frame(frame, cut_escape);
    } else {
      on_frame(frame);
    }
  }
  void Append(const std::uint8_t* bytes, std::size_t n);
  void Reset();

  State state_ = State::kBeforeFirstFend;
  std::vector<std::uint8_t> current_;
  std::uint64_t length_ = 0;  // of the frame in progress, kept or not
  bool too_long_ = false;     // the frame in progress is being dropped
  std::uint64_t bad_escapes_ = 0;
  std::uint64_t too_long_frames_ = 0;
};

// A source of KISS frames for the sink: fed the bytes of one capture (or
// stream) in pieces, then finished at its end.
class KissSource {
 public:
  explicit KissSource(FrameDispatcher& sink) : sink_(sink) {}
  void Feed(std::span<const std::uint8_t> bytes) {
    deframer_.Feed(
        bytes, [this](std::span<const std::uint8_t> frame, bool cut_escape) { sink_.KissFrame(frame, cut_escape); },
        [this](std::uint64_t length) { sink_.KissFrameTooLong(length); });
  }
  // The frame cut off by the end, then the bad escapes to the sink's
  // counters.
  void Finish();

 private:
  FrameDispatcher& sink_;
  KissDeframer deframer_;
  std::uint64_t reported_escapes_ = 0;
};

// The first FEND or FESC from p on, or end. Eight bytes are looked at a
// time: frames are short, and one pass for both bytes costs less than two
// library scans per frame.
inline const std::uint8_t* FindFendOrFesc(const std::uint8_t* p, const std::uint8_t* end) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighs = 0x8080808080808080u;
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    const std::uint64_t fend = word ^ (kOnes * kFend);
    const std::uint64_t fesc = word ^ (kOnes * kFesc);
    // Nonzero exactly when a byte of the word is zero in either: where,
    // the byte loop below finds.
    if (((((fend - kOnes) & ~fend) | ((fesc - kOnes) & ~fesc)) & kHighs) != 0) break;
    p += 8;
  }
  while (p != end && *p != kFend && *p != kFesc) ++p;
  return p;
}

inline void KissDeframer::Append(const std::uint8_t* bytes, std::size_t n) {
  length_ += n;
  if (too_long_) return;
  if (length_ > kMaxKissFrame) {
    too_long_ = true;
    std::vector<std::uint8_t>().swap(current_);
    return;
  }
  current_.insert(current_.end(), bytes, bytes + n);
}

inline void KissDeframer::Reset() {
  current_.clear();
  length_ = 0;
  too_long_ = false;
}

template <typename OnFrame, typename OnTooLong>
void KissDeframer::CloseFrame(OnFrame& on_frame, OnTooLong& on_too_long) {
  const bool cut_escape = state_ == State::kAfterFesc;
  if (cut_escape) {
    Append(&kFesc, 1);
    ++bad_escapes_;
  }
  state_ = State::kInFrame;
  if (too_long_) {
    ++too_long_frames_;
    on_too_long(length_);
  } else if (!current_.empty()) {
    Hand(on_frame, std::span<const std::uint8_t>(current_), cut_escape);
  }
  Reset();
}

inline bool KissDeframer::Abandon() {
  const bool in_progress = state_ == State::kAfterFesc || (state_ == State::kInFrame && length_ > 0);
  state_ = State::kBeforeFirstFend;
  Reset();
  return in_progress;
}

template <typename OnFrame, typename OnTooLong>
void KissDeframer::Feed(std::span<const std::uint8_t> bytes, OnFrame&& on_frame,
                        OnTooLong&& on_too_long) {
  const std::uint8_t* p = bytes.data();
  const std::uint8_t* const end = p + bytes.size();
  while (p != end) {
    switch (state_) {
      case State::kBeforeFirstFend: {
        const void* first = std::memchr(p, kFend, static_cast<std::size_t>(end - p));
        if (first == nullptr) return;
        p = static_cast<const std::uint8_t*>(first) + 1;
        state_ = State::kInFrame;
        break;
      }
      case State::kInFrame: {
        const std::uint8_t* const run_end = FindFendOrFesc(p, end);
        if (length_ == 0 && run_end != end && *run_end == kFend) {
          // A whole frame in the piece with nothing to unescape: handed on
          // where it lies, never copied.
          const auto n = static_cast<std::size_t>(run_end - p);
          if (n > kMaxKissFrame) {
            ++too_long_frames_;
            on_too_long(std::uint64_t{n});
          } else if (n > 0) {
            Hand(on_frame, std::span<const std::uint8_t>(p, n), false);
          }
          p = run_end + 1;
          break;
        }
        // Otherwise plain bytes are copied a run at a time.
        Append(p, static_cast<std::size_t>(run_end - p));
        p = run_end;
        if (p == end) return;
        if (*p++ == kFend) {
          CloseFrame(on_frame, on_too_long);
        } else {
          state_ = State::kAfterFesc;
        }
        break;
      }
      case State::kAfterFesc: {
        const std::uint8_t byte = *p++;
        if (byte == kFend) {
          CloseFrame(on_frame, on_too_long);
          break;
        }
        state_ = State::kInFrame;
        if (byte == kTfend) {
          Append(&kFend, 1);
        } else if (byte == kTfesc) {
          Append(&kFesc, 1);
        } else {
          ++bad_escapes_;
          Append(&kFesc, 1);
          if (byte == kFesc) {
            state_ = State::kAfterFesc;
          } else {
            Append(&byte, 1);
          }
        }
        break;
      }
    }
  }
}

template <typename OnFrame, typename OnTooLong>
void KissDeframer::Finish(OnFrame&& on_frame, OnTooLong&& on_too_long) {
  if (state_ != State::kBeforeFirstFend) CloseFrame(on_frame, on_too_long);
  state_ = State::kBeforeFirstFend;
  Reset();
}

}  // namespace korvel
