#include "decode/record_store.h"

#include <memory>
#include <new>
#include <system_error>

#include "decode/beacon.h"
#include "decode/channel_table.h"

namespace korvel {

namespace {

const std::uint8_t* Field(const std::array<std::uint8_t, kReadingBytes>& bytes, const Channel& channel) {
  return bytes.data() + (channel.position - kFirstReadingPosition);
}

}  // namespace

double ChannelReadings::operator[](int channel) const {
  const Channel& c = ChannelTable[static_cast<std::size_t>(channel)];
  return Convert(c, static_cast<double>(ReadField(c.reader, Field(bytes, c))));
}

namespace {

LargeMemory TouchedLarge(std::size_t bytes) {
  LargeMemory memory = AllocateLarge(bytes);
  auto* const bytes_of = static_cast<volatile unsigned char*>(memory.get());
  for (std::size_t i = 0; i < bytes; i += 4096) bytes_of[i] = 0;
  return memory;
}

}  // namespace

void RecordStore::ConstructNext() {
  if (constructed_ == capacity_) {
    const std::size_t block = blocks_.size();
    const std::size_t records = BlockSize(block);
    // get() hands on an allocation's failure as the allocation here would.
    blocks_.push_back(next_block_.valid() ? next_block_.get() : AllocateLarge(records * sizeof(TelemetryRecord)));
    capacity_ += records;
    if (block >= kDoublings) {
      const std::size_t next_bytes = BlockSize(block + 1) * sizeof(TelemetryRecord);
      try {
        next_block_ = std::async(std::launch::async, TouchedLarge, next_bytes);
      } catch (const std::system_error&) {
        // No thread to be had: the next block is allocated when needed.
      } catch (const std::bad_alloc&) {
        // Likewise: this record's block is there, and the next one's
        // allocation will say whether memory is short.
      }
    }
  }
  std::construct_at(&Slot(constructed_));
  ++constructed_;
}

RecordStore::~RecordStore() {
  for (std::size_t i = 0; i < constructed_; ++i) std::destroy_at(&Slot(i));
}

}  // namespace korvel
