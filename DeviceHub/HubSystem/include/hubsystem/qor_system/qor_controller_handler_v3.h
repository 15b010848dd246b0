// The controller handler of the first protocol version: fixed three-character commands.
#pragma once

#include "hubsystem/qor_system/qor_protocol_handler.h"

namespace veredodiz {

// No ring light; the box answers only the high-contrast probe of Init and
// announces pedal presses with "bt". Hub thread only.
class QORControllerHandlerV3 : public QORControllerProtocolHandler {
public:
    explicit QORControllerHandlerV3(std::shared_ptr<devicehub::SerialDriver> serial, ControllerClock clock = {});

    void SetPhotoLight(bool on) override;
    void SetRingLight(int segment) override;
    void SetLaser(bool on) override;
    // Probes high contrast with "31;": supported (and left on) when the answer is "ok".
    void Init() override;

protected:
    const char* PedalToken() const override { return "bt"; }
    void SendHighContrast(bool on) override;
};

}  // namespace veredodiz
