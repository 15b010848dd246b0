// The service's command line: "--noconsole" and "-p <port>".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace veredodiz {

struct CommandLine {
    bool noConsole = false;
    std::optional<std::uint16_t> port;
};

// Scans the arguments after the program name. The value after "-p" is always
// consumed; a valid one (decimal digits only, 1..65535) sets the port, any
// other value clears it. Unknown arguments are ignored.
CommandLine ScanCommandLine(const std::vector<std::string>& args);

// A port from its text: decimal digits only, leading zeros allowed, 1..65535.
std::optional<std::uint16_t> ParsePort(const std::string& text);

}  // namespace veredodiz
