#include "decode/record_store.h"

#include <memory>

namespace korvel {

void RecordStore::AddBlock() {
  LargeMemory memory = AllocateLarge(kBlockBytes);
  auto* records = static_cast<TelemetryRecord*>(memory.get());
  std::uninitialized_value_construct_n(records, kBlockRecords);
  blocks_.push_back(std::move(memory));
}

RecordStore::~RecordStore() {
  for (const LargeMemory& block : blocks_) {
    std::destroy_n(static_cast<TelemetryRecord*>(block.get()), kBlockRecords);
  }
}

}  // namespace korvel
