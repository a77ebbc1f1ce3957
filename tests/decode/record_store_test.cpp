#include "decode/record_store.h"

#include <gtest/gtest.h>

namespace korvel {
namespace {

void AppendMarked(RecordStore& store, double mark) {
  TelemetryRecord& r = store.Append();
  r.Value[0] = mark;
  r.RxTime = "mark";
}

TEST(RecordStore, StartsEmptyAndAppendsInOrder) {
  RecordStore store;
  EXPECT_EQ(store.RecordCount(), 0);
  EXPECT_TRUE(store.Empty());
  for (int i = 1; i <= 3; ++i) AppendMarked(store, i);
  ASSERT_EQ(store.RecordCount(), 3);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(store.At(i).Value[0], i);
}

TEST(RecordStore, ResetStartsTheNextLoadAtPositionOne) {
  RecordStore store;
  for (int i = 1; i <= 3; ++i) AppendMarked(store, i);
  store.Reset();
  EXPECT_EQ(store.RecordCount(), 0);
  AppendMarked(store, 42);
  EXPECT_EQ(store.RecordCount(), 1);
  EXPECT_EQ(store.At(1).Value[0], 42);
}

TEST(RecordStore, HoldsFarMoreThanAThousandRecords) {
  RecordStore store;
  constexpr int kCount = 150000;
  AppendMarked(store, 1);
  const TelemetryRecord* first = &store.At(1);
  for (int i = 2; i <= kCount; ++i) AppendMarked(store, i);
  ASSERT_EQ(store.RecordCount(), kCount);
  EXPECT_EQ(&store.At(1), first) << "records never move while the store grows";
  // Every position holds its own record, across the growing blocks and the
  // large ones after them.
  for (int i = 1; i <= kCount; ++i) ASSERT_EQ(store.At(i).Value[0], i) << i;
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
