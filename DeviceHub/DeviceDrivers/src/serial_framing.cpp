// Message framing and controller identification.
#include "devicedrivers/serial_framing.h"

namespace devicehub {

// Scans the whole tail from its start, so terminators stashed there by a failed read are still
// split out. Example: tail "ab" and bytes "c;de;f" queue "abc" and "de" and leave "f"; ";;" queues
// two empty messages. An unterminated rest longer than kSerialTailLimit is dropped.
void FrameMessages(std::string& tail, std::string_view bytes, std::deque<std::string>& queue,
                   std::size_t limit) {
    tail.append(bytes);
    std::size_t start = 0;
    for (std::size_t end = tail.find(';'); end != std::string::npos; end = tail.find(';', start)) {
        queue.emplace_back(tail, start, end - start);
        while (queue.size() > limit) queue.pop_front();
        start = end + 1;
    }
    tail.erase(0, start);
    if (tail.size() > kSerialTailLimit) tail.clear();
}

ProtocolVersion IdentifyController(const std::string& m) {
    auto endsWith = [&m](std::string_view end) {
        return m.size() >= end.size() && m.compare(m.size() - end.size(), end.size(), end) == 0;
    };
    // Matched by suffix only, with the legacy endings tried first.
    if (endsWith("rd") || endsWith("r1")) return ProtocolVersion::Legacy;
    if (endsWith("QORDRZIK")) return ProtocolVersion::Capability;
    return ProtocolVersion::Unknown;
}

}  // namespace devicehub
