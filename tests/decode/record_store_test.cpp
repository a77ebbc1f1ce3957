/*
 * Checks FixedText, which keeps at most N bytes of any text, zero bytes included, and RecordStore,
 * which numbers its records from 1. The store tests cover order, Reset starting again at position
 * 1, record addresses that stay put while the store grows to 150000, and slots a Reset leaves for
 * the next load.
 */
#include "decode/record_store.h"

#include <gtest/gtest.h>

#include <string>

#include "support/readings.h"

namespace korvel {
namespace {

// Channel 18 (a 32-bit count) is its raw reading.
void AppendMarked(RecordStore& store, int mark) {
  // Zero-initialised, so only channel 18 and the receive time are set.
  TelemetryRecord r{};
  SetRaw(r.Value, 18, static_cast<std::uint32_t>(mark));
  r.RxTime = "mark";
  store.Append(r);
}

TEST(FixedText, KeepsTheFirstNBytes) {
  const struct {
    std::string_view input;
    std::string_view kept;
  } cases[] = {
      {"", ""},
      {"2019-02-13 10:20:30", "2019-02-13 10:20:30"},
      {"2019-02-13 10:20:30 and more", "2019-02-13 10:20:30"},
      {"short", "short"},  // after a longer text: nothing of it is left
  };
  // One object for all cases: each assign must drop what the previous text left.
  FixedText<19> text;
  for (const auto& c : cases) {
    text.assign(c.input);
    EXPECT_EQ(text, c.kept) << c.input;
    EXPECT_EQ(text.size(), c.kept.size()) << c.input;
    EXPECT_EQ(text.empty(), c.kept.empty()) << c.input;
  }
}

TEST(FixedText, EveryByteValueSurvives) {
  std::string all;
  for (int b = 0; b <= 0xFF; ++b) all.push_back(static_cast<char>(b));
  FixedText<15> text;
  // 256 bytes in pieces of 15 leave a last piece of one byte.
  for (std::size_t at = 0; at < all.size(); at += 15) {
    const std::string_view piece = std::string_view(all).substr(at, 15);
    text = piece;
    EXPECT_EQ(text, piece) << "from byte " << at;
  }
  // The explicit length keeps the zero byte inside the view.
  text = std::string_view("a\0b", 3);
  EXPECT_EQ(text.size(), 3u) << "a zero byte does not end the text";
}

TEST(RecordStore, StartsEmptyAndAppendsInOrder) {
  RecordStore store;
  EXPECT_EQ(store.RecordCount(), 0);
  EXPECT_TRUE(store.Empty());
  for (int i = 1; i <= 3; ++i) AppendMarked(store, i);
  ASSERT_EQ(store.RecordCount(), 3);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(store.At(i).Value[18], i);
}

TEST(RecordStore, ResetStartsTheNextLoadAtPositionOne) {
  RecordStore store;
  for (int i = 1; i <= 3; ++i) AppendMarked(store, i);
  store.Reset();
  EXPECT_EQ(store.RecordCount(), 0);
  AppendMarked(store, 42);
  EXPECT_EQ(store.RecordCount(), 1);
  EXPECT_EQ(store.At(1).Value[18], 42);
}

TEST(RecordStore, HoldsFarMoreThanAThousandRecords) {
  RecordStore store;
  constexpr int kCount = 150000;
  AppendMarked(store, 1);
  // Address of the first record before the store grows, compared once it has.
  const TelemetryRecord* first = &store.At(1);
  for (int i = 2; i <= kCount; ++i) AppendMarked(store, i);
  ASSERT_EQ(store.RecordCount(), kCount);
  EXPECT_EQ(&store.At(1), first) << "records never move while the store grows";
  // Every position holds its own record, across the growing blocks and the
  // large ones after them.
  for (int i = 1; i <= kCount; ++i) ASSERT_EQ(store.At(i).Value[18], i) << i;
}

TEST(RecordStore, ResetKeepsTheSlotsForTheNextLoad) {
  RecordStore store;
  for (int i = 1; i <= 100; ++i) AppendMarked(store, i);
  const TelemetryRecord* first_slot = &store.At(1);
  store.Reset();
  AppendMarked(store, 7);
  EXPECT_EQ(&store.At(1), first_slot) << "a reload reuses the slots";
}

}  // namespace
}  // namespace korvel
