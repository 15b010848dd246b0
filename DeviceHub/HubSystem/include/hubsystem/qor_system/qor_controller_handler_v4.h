// The controller handler of the second protocol version: capability list and keyword commands.
#pragma once

#include <string>
#include <unordered_map>

#include "hubsystem/qor_system/qor_protocol_handler.h"

namespace parser {

// std::stoi in base 10 (leading blanks, sign, digits, rest ignored); `fallback`
// for an empty text or one that does not convert.
int ToIntSafe(const std::string& text, int fallback);

}  // namespace parser

namespace veredodiz {

// White-space separated words as a map: KEY=VALUE splits at the first '=',
// a word without '=' maps to "", the last word with a key wins.
std::unordered_map<std::string, std::string> ParseMessage(const std::string& text);

// Every command is answered by exactly one message, which is taken and not
// inspected; the box announces pedal presses with "EVENT PEDAL", which are
// latched wherever they are read and never taken for an answer.
// Hub thread only.
class QORControllerHandlerV4 : public QORControllerProtocolHandler {
public:
    // Most messages read before the list's end before reading fails as a
    // timeout, so a box that never ends its list cannot hold the hub.
    static constexpr int kMaxCapabilityMessages = 64;

    explicit QORControllerHandlerV4(std::shared_ptr<devicehub::SerialDriver> serial, ControllerClock clock = {});

    void SetPhotoLight(bool on) override;
    void SetRingLight(int segment) override;
    void SetLaser(bool on) override;
    // Drops the message after the identification, then reads the capability list.
    void Init() override;
    // Reads capability messages up to "CAPABILITY ENDLIST" and stores what they report.
    void ParseCapabilities();

protected:
    const char* PedalToken() const override { return "EVENT PEDAL"; }
    void SendHighContrast(bool on) override;
};

}  // namespace veredodiz
