// Cutting ';'-terminated controller messages out of received bytes.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "hubsystem/serial_module_status.h"

namespace devicehub {

// Most messages the driver keeps queued; beyond it the oldest are dropped.
inline constexpr std::size_t kSerialQueueLimit = 1000;
// Longest unterminated rest kept between reads; a line that never sends ';' cannot grow it further.
inline constexpr std::size_t kSerialTailLimit = 4096;

// Appends every complete message of `tail` + `bytes` (each without its ';',
// empty ones included) to the back of `queue`, dropping the oldest entries
// beyond `limit`, and leaves the unterminated rest in `tail`.
void FrameMessages(std::string& tail, std::string_view bytes, std::deque<std::string>& queue,
                   std::size_t limit = kSerialQueueLimit);

// The protocol version a controller announces with its first message (given
// without its ';'); Unknown means the port is not a controller.
ProtocolVersion IdentifyController(const std::string& firstMessage);

}  // namespace devicehub
