// The second protocol version's commands and its capability list.
#include "hubsystem/qor_system/qor_controller_handler_v4.h"

#include <stdexcept>
#include <vector>

#include "devicedrivers/serial_driver.h"

namespace parser {

// Speaks the second controller protocol. Each command is a line of words and KEY=VALUE pairs
// ending in ';', and the code reads one answer for each line it sends. Init drops the first
// answer, then reads CAPABILITY lines until ENDLIST, and replaces the capability set only once the
// list ends. ToIntSafe parses base 10 the way std::stoi does: leading blanks are skipped and
// trailing text is ignored, so "12x" gives 12. It returns the fallback on empty, non-numeric or
// out-of-range text.
int ToIntSafe(const std::string& text, int fallback) {
    if (text.empty()) return fallback;
    try {
        return std::stoi(text, nullptr, 10);
    } catch (const std::exception&) {
        return fallback;
    }
}

}  // namespace parser

namespace veredodiz {
namespace {

// The C white-space class.
constexpr const char* kBlanks = " \t\n\v\f\r";

// Splits on any run of C white space and drops empty pieces: " LIGHT  COUNT=3 " gives LIGHT and
// COUNT=3.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::size_t pos = text.find_first_not_of(kBlanks);
    while (pos != std::string::npos) {
        const std::size_t end = text.find_first_of(kBlanks, pos);
        words.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        pos = end == std::string::npos ? end : text.find_first_not_of(kBlanks, end);
    }
    return words;
}

std::string Trim(const std::string& text) {
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::string Flag(bool on) { return on ? "1" : "0"; }

}  // namespace

std::unordered_map<std::string, std::string> ParseMessage(const std::string& text) {
    std::unordered_map<std::string, std::string> map;
    for (const auto& word : Words(text)) {
        const std::size_t eq = word.find('=');
        if (eq == std::string::npos) {
            // A bare word maps to an empty value. A repeated key keeps its last value, and a word
            // starting with '=' is stored under the empty key.
            map[word] = "";
        } else {
            map[word.substr(0, eq)] = word.substr(eq + 1);
        }
    }
    return map;
}

QORControllerHandlerV4::QORControllerHandlerV4(std::shared_ptr<devicehub::SerialDriver> serial,
                                               ControllerClock clock)
    : QORControllerProtocolHandler(std::move(serial), std::move(clock)) {}

void QORControllerHandlerV4::Init() {
    RestartLaserTime();
    NextAnswer();
    ParseCapabilities();
}

void QORControllerHandlerV4::ParseCapabilities() {
    ControllerCapabilities found;
    int others = 0;
    for (bool finished = false; !finished;) {
        const std::string message = Trim(NextAnswer());
        // Any other message still counts toward the limit below and is otherwise ignored.
        if (message.size() >= 10 && message.compare(0, 10, "CAPABILITY") == 0) {
            const auto words = Words(message);
            const std::string name = words.size() > 1 ? words[1] : "";
            if (name == "PEDAL") {
                found.pedal = true;
            } else if (name == "HIGHCONTRAST") {
                found.highContrast = true;
            } else if (name == "ENDLIST") {
                finished = true;
            } else if (!name.empty()) {
                std::unordered_map<std::string, std::string> keys;
                for (const auto& word : words) {
                    const std::size_t eq = word.find('=');
                    if (eq == std::string::npos) {
                        // Unlike ParseMessage, this drops a word that starts with '='.
                        keys[word] = "";
                    } else if (eq > 0) {
                        keys[word.substr(0, eq)] = word.substr(eq + 1);
                    }
                }
                auto count = [&keys](const char* key, std::int32_t& into) {
                    const auto it = keys.find(key);
                    // Empty values are skipped and unparseable ones keep the current count, so a
                    // bad value never zeroes a count read earlier.
                    if (it != keys.end() && !it->second.empty()) into = parser::ToIntSafe(it->second, into);
                };
                if (name == "LIGHT") {
                    count("COUNT", found.lightCount);
                    // Read after COUNT, so LIGHT_COUNT wins when a line carries both.
                    count("LIGHT_COUNT", found.lightCount);
                } else if (name == "PSLIGHT") {
                    count("COUNT", found.psLightCount);
                    count("LIGHT_COUNT", found.psLightCount);
                } else if (name == "LASER") {
                    const auto it = keys.find("COUNT");
                    if (it != keys.end()) found.laserCount = parser::ToIntSafe(it->second, found.laserCount);
                }
            }
        }
        // Every message except the closing ENDLIST counts, capability lines included. Too many
        // raise the driver's timeout text and leave the old capabilities in place.
        if (!finished && ++others > kMaxCapabilityMessages) {
            throw std::runtime_error(devicehub::SerialDriver::kAnyMsgTimeout);
        }
    }
    capabilities = found;
}

void QORControllerHandlerV4::SetLaser(bool on) {
    // The flag rises before sending, so that if a send fails, Cycle's auto-off still sees the
    // laser as on.
    if (on) laserOn = true;
    serial->SendMsg("LASER INDEX=0 STATUS=" + Flag(on) + ";");
    serial->SendMsg("LASER INDEX=1 STATUS=" + Flag(on) + ";");
    // The flag falls only once both commands went out, so a failed switch-off
    // is tried again by the auto-off.
    if (!on) laserOn = false;
    // Reads one answer per command. The timer restarts only after both answers, so auto-off counts
    // from that point.
    NextAnswer();
    NextAnswer();
    if (on) RestartLaserTime();
}

void QORControllerHandlerV4::SetPhotoLight(bool on) {
    serial->SendMsg("LIGHT INDEX=0 STATUS=" + Flag(on) + ";");
    NextAnswer();
}

void QORControllerHandlerV4::SetRingLight(int segment) {
    serial->SendMsg("PSLIGHT INDEX=" + std::to_string(segment) + ";");
    NextAnswer();
}

void QORControllerHandlerV4::SendHighContrast(bool on) {
    serial->SendMsg("HIGHCONTRAST STATUS=" + Flag(on) + ";");
    NextAnswer();
}

}  // namespace veredodiz
