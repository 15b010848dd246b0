// A shared, ordered record of calls made on fakes, so a test can check call order across them.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace testsupport {

struct CallLog {
    void Add(std::string call) { calls.push_back(std::move(call)); }
    // The calls that start with `prefix`, in order.
    std::vector<std::string> With(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& c : calls)
            if (c.rfind(prefix, 0) == 0) out.push_back(c);
        return out;
    }
    void Clear() { calls.clear(); }

    std::vector<std::string> calls;
};

inline void Record(const std::shared_ptr<CallLog>& log, std::string call) {
    if (log) log->Add(std::move(call));
}

}  // namespace testsupport
