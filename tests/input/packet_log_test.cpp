#include "input/packet_log.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <random>
#include <string>
#include <vector>

#include "decode/frame_bytes.h"

namespace korvel {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string HexSpaced(const Bytes& bytes) {
  std::string out;
  out.reserve(3 * bytes.size());
  for (std::uint8_t b : bytes) out.append(ByteToHex(b)).push_back(' ');
  return out;
}

Bytes Filled(std::size_t size, std::uint8_t first) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(first + i * 7);
  return bytes;
}

TEST(PacketLog, RendersEachKindOfEntryAsItsLines) {
  PacketLog log;
  EXPECT_TRUE(log.Empty());
  EXPECT_EQ(log.Text(), "");
  log.AddFrame(Bytes{0x00, 0x41, 0x42});
  log.AddBeacon(Bytes{0x00, 0xC0, 0x0F}, "2019-02-13 10:20:30");
  log.AddSatnogsCounts(4, 3);
  log.AddSatnogsLine("2019-02-13 10:00:10", 74);
  log.AddSatnogsLine("", 0);
  log.AddTooLong(70'000);
  log.AddLeftOut(12);
  EXPECT_FALSE(log.Empty());
  EXPECT_EQ(log.Text(),
            "3 | 00 41 42 \r\n"
            "3 | 00 C0 0F \r\n"
            "2019-02-13 10:20:30: 00 C0 0F \r\n"
            "records from SatNOGS: 4\r\nafter removing duplicates: 3\r\n"
            "2019-02-13 10:00:10 | 74\r\n"
            " | 0\r\n"
            "frame of more than 65536 bytes dropped | 70000\r\n"
            "12 more frames that cannot be beacons\r\n");
}

TEST(PacketLog, EachBeaconLineShowsTheTimeItWasAddedWith) {
  PacketLog log;
  const Bytes b{0x00, 0x01};
  log.AddBeacon(b, "t1");
  log.AddBeacon(b, "t1");
  log.AddFrame(b);
  log.AddBeacon(b, "t2");
  log.AddSatnogsLine("t3", 2);
  log.AddBeacon(b, "t2");
  log.AddBeacon(b, "");
  log.AddBeacon(b, "t1");
  const std::string beacon = "2 | 00 01 \r\n";
  EXPECT_EQ(log.Text(), beacon + "t1: 00 01 \r\n" + beacon + "t1: 00 01 \r\n" + beacon + beacon +
                            "t2: 00 01 \r\n" + "t3 | 2\r\n" + beacon + "t2: 00 01 \r\n" + beacon +
                            ": 00 01 \r\n" + beacon + "t1: 00 01 \r\n");

  // A cleared log starts without a time, also when the next is the same.
  log.Clear();
  EXPECT_TRUE(log.Empty());
  EXPECT_EQ(log.Blocks(), 0u) << "a cleared log holds no memory";
  EXPECT_EQ(log.Text(), "");
  log.AddBeacon(b, "t1");
  EXPECT_EQ(log.Text(), beacon + "t1: 00 01 \r\n");
}

// Random entries of every kind and size, some larger than a block and many
// across block ends, against the text built line by line.
TEST(PacketLog, MatchesTheTextBuiltLineByLine) {
  std::mt19937 random(7);
  PacketLog log;
  std::string expected;
  const std::string times[] = {"2019-02-13 10:20:30", "2019-02-13 10:20:31", "",
                               std::string(64, 'x') + "20"};
  std::size_t blocks_crossed = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::uint64_t before = log.StoredBytes();
    const unsigned kind = random() % 10;
    if (i % 1000 == 999) {
      const Bytes frame = Filled(PacketLog::kBlockSize * 2 + 5, static_cast<std::uint8_t>(i));
      log.AddFrame(frame);
      expected += std::to_string(frame.size()) + " | " + HexSpaced(frame) + "\r\n";
    } else if (kind < 5) {
      const Bytes frame = Filled(75, static_cast<std::uint8_t>(i));
      const std::string& time = times[random() % 4];
      log.AddBeacon(frame, time);
      expected += "75 | " + HexSpaced(frame) + "\r\n" + time + ": " + HexSpaced(frame) + "\r\n";
    } else if (kind < 8) {
      const std::size_t size = 1 + random() % 3000;
      const Bytes frame = Filled(size, static_cast<std::uint8_t>(i));
      log.AddFrame(frame);
      expected += std::to_string(size) + " | " + HexSpaced(frame) + "\r\n";
    } else if (kind == 8) {
      log.AddSatnogsLine(times[i % 4], static_cast<std::uint64_t>(i) * 1000003);
      expected += times[i % 4] + " | " + std::to_string(static_cast<std::uint64_t>(i) * 1000003) + "\r\n";
    } else {
      log.AddSatnogsCounts(i, i / 2);
      expected += "records from SatNOGS: " + std::to_string(i) + "\r\nafter removing duplicates: " +
                  std::to_string(i / 2) + "\r\n";
    }
    blocks_crossed += before / PacketLog::kBlockSize != log.StoredBytes() / PacketLog::kBlockSize;
  }
  ASSERT_GE(blocks_crossed, 4u);

  // Then entries of each kind cut by a block's end at chosen places: a
  // frame fills the block up to `left` bytes before its end.
  const auto fill_up_to = [&](std::uint64_t left) {
    const std::uint64_t at = log.StoredBytes() % PacketLog::kBlockSize;
    std::uint64_t need = (PacketLog::kBlockSize - left - at + PacketLog::kBlockSize) % PacketLog::kBlockSize;
    for (;; need += PacketLog::kBlockSize) {
      for (std::uint64_t head = 2; head <= 4; ++head) {  // the kind and the length
        const std::uint64_t size = need - head;
        if (need <= head || head != 1 + (size < 128 ? 1 : size < 16384 ? 2 : 3)) continue;
        const Bytes frame = Filled(size, 3);
        log.AddFrame(frame);
        expected += std::to_string(size) + " | " + HexSpaced(frame) + "\r\n";
        ASSERT_EQ(log.StoredBytes() % PacketLog::kBlockSize, PacketLog::kBlockSize - left);
        return;
      }
    }
  };
  int n = 0;
  for (const std::uint64_t left : {1, 3, 20, 22, 60}) {
    fill_up_to(left);
    const std::string time = "2019-02-14 10:20:" + std::to_string(10 + n++);
    const Bytes frame = Filled(75, static_cast<std::uint8_t>(n));
    log.AddBeacon(frame, time);
    expected += "75 | " + HexSpaced(frame) + "\r\n" + time + ": " + HexSpaced(frame) + "\r\n";
  }
  for (const std::uint64_t left : {1, 2, 10}) {
    fill_up_to(left);
    log.AddSatnogsLine("2019-02-14 10:20:30", 300);
    log.AddSatnogsCounts(1'000'000'000'000, 300);
    expected += "2019-02-14 10:20:30 | 300\r\nrecords from SatNOGS: 1000000000000\r\n"
                "after removing duplicates: 300\r\n";
  }
  EXPECT_EQ(log.Text(), expected);

  // Written piece by piece: no piece larger than a mebibyte, none empty.
  std::string written;
  std::size_t pieces = 0;
  ASSERT_TRUE(log.Write([&](std::string_view piece) {
    EXPECT_LE(piece.size(), PacketLog::kPieceSize);
    EXPECT_FALSE(piece.empty());
    written.append(piece);
    ++pieces;
    return true;
  }));
  EXPECT_EQ(written, expected);
  EXPECT_GE(pieces, expected.size() / PacketLog::kPieceSize);

  // A writer that fails ends the writing at once.
  std::size_t calls = 0;
  EXPECT_FALSE(log.Write([&](std::string_view) { return ++calls < 2; }));
  EXPECT_EQ(calls, 2u);
}

// A log drained into its output every few entries writes the text of a log
// kept whole, also for beacons whose time was stored before the drain.
TEST(PacketLog, DrainedPiecesMakeTheWholeText) {
  PacketLog whole;
  PacketLog drained;
  std::string text;
  const auto append = [&](std::string_view piece) {
    text.append(piece);
    return true;
  };
  for (int i = 0; i < 3000; ++i) {
    for (PacketLog* log : {&whole, &drained}) {
      const std::string time = "2019-02-13 10:20:" + std::to_string(i / 50);  // runs of one time
      log->AddBeacon(Filled(75, static_cast<std::uint8_t>(i)), time);
      if (i % 7 == 0) log->AddFrame(Filled(static_cast<std::size_t>(i % 300), 3));
      if (i % 11 == 0) log->AddSatnogsCounts(static_cast<std::uint64_t>(i), 5);
      if (i % 13 == 0) log->AddSatnogsLine(time, static_cast<std::uint64_t>(i));
    }
    if (i % 97 == 0) {
      ASSERT_TRUE(drained.Drain(append));
    }
  }
  ASSERT_TRUE(drained.Drain(append));
  EXPECT_TRUE(drained.Empty());
  EXPECT_EQ(text, whole.Text());
}

// Past its bound the log keeps its oldest blocks in a temporary file: the
// text is the same byte for byte, a second rendering too (blocks read back
// in any order), memory holds the bound, and Clear and Drain let the file go.
TEST(PacketLog, BlocksPastTheBoundGoToATemporaryFileAndRenderTheSame) {
  PacketLog bounded;
  PacketLog whole;
  bounded.SetMemoryBlocks(2);
  for (std::uint64_t i = 0; i < 80000; ++i) {
    const Bytes frame = Filled(20 + i % 200, static_cast<std::uint8_t>(i));
    for (PacketLog* log : {&bounded, &whole}) {
      if (i % 3 == 0) {
        log->AddFrame(frame);
      } else {
        log->AddBeacon(frame, "2019-02-13 10:20:" + std::to_string(i % 60));
      }
    }
  }
  ASSERT_GT(whole.Blocks(), 8u) << "the test needs a log of many blocks";
  EXPECT_EQ(bounded.Blocks(), whole.Blocks());
  // The bound, the block being filled, and the blocks being written or
  // written and kept for reuse.
  EXPECT_LE(bounded.BlocksInMemory(), 2u + 1u + 2 * PacketLog::kSpillWrites);
  const std::string text = whole.Text();
  // Compared as a whole: a failure's diff of megabytes would take minutes.
  EXPECT_TRUE(bounded.Text() == text);
  EXPECT_TRUE(bounded.Text() == text) << "rendered twice";

  // Growing on after a rendering, then emptied by a drain: the blocks kept
  // are those in memory, and new entries render alone.
  bounded.AddFrame(Filled(5, 7));
  whole.AddFrame(Filled(5, 7));
  std::string drained;
  ASSERT_TRUE(bounded.Drain([&](std::string_view piece) {
    drained.append(piece);
    return true;
  }));
  EXPECT_TRUE(drained == whole.Text());
  EXPECT_LE(bounded.Blocks(), 3u);
  bounded.AddFrame(Filled(2, 1));
  EXPECT_EQ(bounded.Text(), "2 | 01 08 \r\n");
  bounded.Clear();
  EXPECT_EQ(bounded.Blocks(), 0u);
}

// A disk that fills while blocks are being written: the blocks from the
// first that failed on stay in memory, also those written after it, and the
// text is still the whole log.
TEST(PacketLog, BlocksThatCannotBeWrittenStayInMemory) {
  PacketLog bounded;
  PacketLog whole;
  bounded.SetMemoryBlocks(1);
  // A file size limit stands in for the full disk: 3.5 blocks fit.
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit limit = old_limit;
  limit.rlim_cur = 7 * PacketLog::kBlockSize / 2;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  for (std::uint64_t i = 0; i < 60000; ++i) {
    const Bytes frame = Filled(20 + i % 200, static_cast<std::uint8_t>(i));
    for (PacketLog* log : {&bounded, &whole}) log->AddBeacon(frame, "2019-02-13 10:20:" + std::to_string(i % 60));
  }
  bounded.AddFrame(Filled(3, 1));  // takes in the last writes
  whole.AddFrame(Filled(3, 1));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);
  ASSERT_GT(whole.Blocks(), 8u) << "the test needs a log of many blocks";
  EXPECT_GE(bounded.BlocksInMemory(), bounded.Blocks() - 3);
  EXPECT_TRUE(bounded.Text() == whole.Text());
}

TEST(PacketLog, CostsAboutTheSizeOfItsFrames) {
  // A beacon with a new time each: the frame, the time and a few bytes more.
  PacketLog log;
  const Bytes beacon = Filled(75, 1);
  constexpr std::uint64_t kBeacons = 100000;
  for (std::uint64_t i = 0; i < kBeacons; ++i) log.AddBeacon(beacon, "2019-02-13 10:20:" + std::to_string(i % 60));
  EXPECT_LE(log.StoredBytes(), kBeacons * (75 + 19 + 6));
  EXPECT_EQ(log.Blocks(), (log.StoredBytes() + PacketLog::kBlockSize - 1) / PacketLog::kBlockSize);
  // The same time over and over is stored once.
  PacketLog same;
  for (std::uint64_t i = 0; i < kBeacons; ++i) same.AddBeacon(beacon, "2019-02-13 10:20:30");
  EXPECT_LE(same.StoredBytes(), kBeacons * (75 + 3) + 64);
}

}  // namespace
}  // namespace korvel
