#include "decode/record_store.h"

#include <memory>

namespace korvel {

void RecordStore::ConstructNext() {
  if (constructed_ == capacity_) {
    const std::size_t records = BlockSize(blocks_.size());
    blocks_.push_back(AllocateLarge(records * sizeof(TelemetryRecord)));
    capacity_ += records;
  }
  std::construct_at(&Slot(constructed_));
  ++constructed_;
}

RecordStore::~RecordStore() {
  for (std::size_t i = 0; i < constructed_; ++i) std::destroy_at(&Slot(i));
}

}  // namespace korvel
