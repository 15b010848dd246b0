// The service's command line.
#include "hubsystem/qor_system/command_line.h"

namespace veredodiz {

std::optional<std::uint16_t> ParsePort(const std::string& text) {
    if (text.empty()) return std::nullopt;
    unsigned long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned long>(c - '0');
        // Stop growing once past the range, so any number of digits is safe.
        if (value > 65535) return std::nullopt;
    }
    if (value == 0) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

CommandLine ScanCommandLine(const std::vector<std::string>& args) {
    CommandLine result;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--noconsole") {
            result.noConsole = true;
        } else if (args[i] == "-p" && i + 1 < args.size()) {
            result.port = ParsePort(args[++i]);
        }
    }
    return result;
}

}  // namespace veredodiz
