#include "input/satnogs_reader.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace korvel {

namespace {

constexpr std::size_t kTimeLength = 19;
constexpr std::size_t kPayloadStart = 20;  // 0-based: character 21

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

}  // namespace

void HandLine(std::string_view line, FrameDispatcher& sink) {
  // The payload runs from character 21 to the next "|" or the end of line.
  std::string_view payload = line.size() <= kPayloadStart ? std::string_view() : line.substr(kPayloadStart);
  sink.SatnogsLine(line.substr(0, kTimeLength), payload.substr(0, payload.find('|')));
}

bool LooksLikeExportLine(std::string_view line) {
  constexpr std::string_view kForm = "0000-00-00 00:00:00|";
  if (line.size() < kForm.size()) return false;
  for (std::size_t i = 0; i < kForm.size(); ++i) {
    if (kForm[i] == '0' ? !IsDigit(line[i]) : line[i] != kForm[i]) return false;
  }
  return true;
}

FileStatus SatnogsFileSource::Open(const std::string& path, const ReadProgress& progress,
                                   std::uint64_t longest_line) {
  // The byte-order mark must fit into the first block.
  block_ = std::max(block_, kUtf8Bom.size());
  if (FileStatus status = file_.Open(path); !status.ok) return status;
  if (FileStatus status = Count(progress, longest_line); !status.ok || stopped_) return status;
  position_ = static_cast<std::size_t>(kept_count_);
  const std::uint64_t size = file_.Size();
  if (size <= text_start_) {
    position_ = 0;
    return {};
  }
  // The last line; a separator at the very end closes it and opens none.
  char last = 0;
  if (FileStatus status = file_.ReadAt(size - 1, &last, 1); !status.ok) return status;
  const std::uint64_t end = last == separator_ ? size - 1 : size;
  front_ = buffer_size_;
  buffer_start_ = end;
  return LineEndingAt(end, end, current_);
}

std::string LineTooLong(std::uint64_t longest_line) {
  return "a line longer than " + std::to_string(longest_line) +
         " bytes: no SatNOGS export line is that long";
}

FileStatus SatnogsFileSource::Count(const ReadProgress& progress, std::uint64_t longest_line) {
  for (;;) {
    file_.Rewind();
    line_count_ = 0;
    kept_count_ = 0;
    bool any_looks = false;
    bool saw_lf = false;
    bool saw_cr = false;
    std::vector<char> data(block_);
    std::size_t carry = 0;  // the start of a line the blocks before left open
    std::string previous_store;
    std::string_view previous;
    bool have_previous = false;
    std::uint64_t total = 0;
    const auto take = [&](std::string_view line) {
      ++line_count_;
      if (!have_previous || line != previous) ++kept_count_;
      if (!any_looks && LooksLikeExportLine(line)) any_looks = true;
      previous = line;
      have_previous = true;
    };
    for (bool first = true;; first = false) {
      if (data.size() < carry + block_) data.resize(carry + block_);
      std::size_t got = 0;
      if (FileStatus status = file_.ReadNext(data.data() + carry, block_, got); !status.ok) return status;
      total += got;
      char* const p = data.data();
      const std::size_t size = carry + got;
      std::size_t line_start = 0;
      if (first) {
        text_start_ = std::string_view(p, size).starts_with(kUtf8Bom) ? kUtf8Bom.size() : 0;
        line_start = static_cast<std::size_t>(text_start_);
      }
      if (!saw_lf && std::memchr(p + carry, '\r', got) != nullptr) saw_cr = true;
      // The carried bytes hold no separator: the search starts after them.
      std::size_t from = std::max(carry, line_start);
      while (from < size) {
        const void* found = std::memchr(p + from, separator_, size - from);
        if (found == nullptr) break;
        const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - p);
        std::size_t end = at;
        if (separator_ == '\n') {
          saw_lf = true;
          if (end > line_start && p[end - 1] == '\r') --end;
        }
        if (end - line_start > longest_line) return FileStatus::Failed(LineTooLong(longest_line));
        take(std::string_view(p + line_start, end - line_start));
        line_start = at + 1;
        from = line_start;
      }
      if (got == 0) {
        if (size - line_start > longest_line) return FileStatus::Failed(LineTooLong(longest_line));
        if (size > line_start) take(std::string_view(p + line_start, size - line_start));
        break;
      }
      carry = size - line_start;
      if (carry > longest_line) return FileStatus::Failed(LineTooLong(longest_line));
      if (have_previous && previous.data() >= p && previous.data() < p + data.size()) {
        previous_store.assign(previous);
        previous = previous_store;
      }
      std::memmove(p, p + line_start, carry);
      if (progress && !progress(total)) {
        stopped_ = true;
        return {};
      }
    }
    looks_like_export_ = kept_count_ == 0 || any_looks;
    // A text without any LF but with CRs has old Mac line ends.
    if (separator_ == '\n' && !saw_lf && saw_cr) {
      separator_ = '\r';
      continue;
    }
    return {};
  }
}

FileStatus SatnogsFileSource::LineEndingAt(std::uint64_t end, std::uint64_t keep_until, Line& line) {
  std::uint64_t searched_from = end;  // the bytes from here to `end` hold no separator
  for (;;) {
    const std::uint64_t low = std::max(buffer_start_, text_start_);
    if (searched_from > low) {
      const char* from = Held() + (low - buffer_start_);
      const void* found = memrchr(from, separator_, static_cast<std::size_t>(searched_from - low));
      if (found != nullptr) {
        line.start = low + static_cast<std::uint64_t>(static_cast<const char*>(found) - from) + 1;
        break;
      }
    }
    if (buffer_start_ <= text_start_) {
      line.start = text_start_;
      break;
    }
    // The block before: the bytes up to `keep_until` stay.
    const std::uint64_t new_start = buffer_start_ - std::min<std::uint64_t>(block_, buffer_start_ - text_start_);
    const auto added = static_cast<std::size_t>(buffer_start_ - new_start);
    MakeRoomBefore(static_cast<std::size_t>(keep_until - buffer_start_), added);
    front_ -= added;
    buffer_start_ = new_start;
    if (FileStatus status = file_.ReadAt(new_start, Held(), added); !status.ok) return status;
    searched_from = new_start + added;
  }
  line.size = end - line.start;
  if (separator_ == '\n' && end < file_.Size() && line.size > 0 && Held()[end - 1 - buffer_start_] == '\r') {
    --line.size;
  }
  return {};
}

void SatnogsFileSource::MakeRoomBefore(std::size_t held, std::size_t added) {
  if (front_ >= added) return;
  // The held bytes go to the end of the buffer, which must leave room for
  // this block and half as much again as is held: a move then pays for
  // itself with the blocks read after it, so a long line costs time linear
  // in its length, not once a block. A new buffer is made twice the need.
  const std::size_t wanted = 2 * (held + added);
  if (buffer_size_ - held >= added + held / 2) {
    std::memmove(buffer_.get() + buffer_size_ - held, Held(), held);
  } else {
    std::unique_ptr<char[]> grown = std::make_unique_for_overwrite<char[]>(wanted);
    if (held > 0) std::memcpy(grown.get() + wanted - held, Held(), held);
    buffer_ = std::move(grown);
    buffer_size_ = wanted;
  }
  front_ = buffer_size_ - held;
}

FileStatus SatnogsFileSource::HandNext(FrameDispatcher& sink) {
  while (position_ > 0) {
    const Line line = current_;
    const bool first = line.start == text_start_;
    Line earlier;
    if (!first) {
      if (FileStatus status = LineEndingAt(line.start - 1, line.start + line.size, earlier); !status.ok) {
        return status;
      }
    }
    const bool kept = first || View(line) != View(earlier);
    if (kept) {
      const std::string_view text = View(line);
      --position_;
      HandLine(text, sink);
    }
    if (first) {
      position_ = 0;  // a file that changed between the passes ends here
    } else {
      current_ = earlier;
    }
    if (kept) break;
  }
  return {};
}

}  // namespace korvel

