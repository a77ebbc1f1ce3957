// The listeners the window's engine registers (packet log, decoder, store),
// on the caller's thread: for tests and fuzz targets that read inputs as the
// window does.
#pragma once

#include "decode/beacon.h"
#include "input/frame_dispatch.h"
#include "input/packet_log.h"
#include "support/decoding_state.h"

namespace korvel::testing {

// A dispatcher with the window's listeners: the packet log (when `log` is
// given), the decoder and the store.
class WindowListeners {
 public:
  WindowListeners(DecodingState& decoding, LoadCounters& counters, PacketLog* log)
      : dispatcher(counters, decoding.rx_time_text), log_listener_(log != nullptr ? *log : unused_log_),
        store_(decoding.records) {
    if (log != nullptr) dispatcher.AddListener(log_listener_);
    dispatcher.AddListener(decoder_);
    decoder_.AddListener(store_);
  }
  FrameDispatcher dispatcher;

 private:
  PacketLog unused_log_;
  PacketLogListener log_listener_;
  BeaconDecoder decoder_;
  StoreListener store_;
};

}  // namespace korvel::testing
