// The module error.
#include "modcontrol/module_exception.h"

#include <algorithm>

namespace modcontrol {

ModuleException::ModuleException(ModuleExceptionType type, std::string source, std::string message,
                                 std::string details)
    : type(type), source(std::move(source)), message(std::move(message)), details(std::move(details)) {
    // Byte range test, not isprint: that depends on the locale and is undefined for negative chars.
    std::erase_if(this->message, [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b > 0x7E;
    });
}

void ModuleException::ConcatSource(const std::string& prefix) { source = prefix + " " + source; }

}  // namespace modcontrol
