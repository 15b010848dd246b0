// The service's command line.
#include <gtest/gtest.h>

#include "hubsystem/qor_system/command_line.h"

using veredodiz::ScanCommandLine;

// Each case gives the arguments, the expected console flag and the expected port. A port is kept
// only for an all-digit value from 1 to 65535, and leading zeros are allowed. A later -p replaces
// an earlier one, and an invalid later value drops the port. A trailing -p with no value leaves
// the earlier port.
TEST(CommandLine, ScanTable) {
    struct Case {
        std::vector<std::string> args;
        bool noConsole;
        std::optional<std::uint16_t> port;
    };
    // Spellings such as -P, --port and -p8080, and stray words, are ignored rather than rejected.
    // The word after -p is always taken as its value, so -p --noconsole sets neither.
    const Case cases[] = {
        {{}, false, std::nullopt},
        {{"--noconsole"}, true, std::nullopt},
        {{"--noconsole", "--noconsole"}, true, std::nullopt},
        {{"-p", "8080"}, false, 8080},
        {{"-p", "08080"}, false, 8080},
        {{"-p", "65535"}, false, 65535},
        {{"-p", "1"}, false, 1},
        {{"-p", "65536"}, false, std::nullopt},
        {{"-p", "0"}, false, std::nullopt},
        {{"-p", "0000"}, false, std::nullopt},
        {{"-p", "+80"}, false, std::nullopt},
        {{"-p", "-80"}, false, std::nullopt},
        {{"-p", "80x"}, false, std::nullopt},
        {{"-p", " 80"}, false, std::nullopt},
        {{"-p", ""}, false, std::nullopt},
        {{"-p", "99999999999999999999999999"}, false, std::nullopt},
        {{"-p", "000000000000000000000000080"}, false, 80},
        {{"-p", "8080", "-p", "9090"}, false, 9090},
        {{"-p", "8080", "-p", "abc"}, false, std::nullopt},
        {{"-p", "8080", "-p"}, false, 8080},
        {{"-p"}, false, std::nullopt},
        {{"-p", "--noconsole"}, false, std::nullopt},
        {{"-P", "8080", "--port", "8080", "-p8080", "stray"}, false, std::nullopt},
        {{"--noconsole", "-p", "1234", "x"}, true, 1234},
    };
    for (const auto& c : cases) {
        const auto result = ScanCommandLine(c.args);
        std::string shown;
        // Brackets mark each argument's bounds, so an empty value or one starting with a space is
        // visible in a failure message.
        for (const auto& a : c.args) shown += "[" + a + "]";
        EXPECT_EQ(result.noConsole, c.noConsole) << shown;
        EXPECT_EQ(result.port, c.port) << shown;
    }
}
