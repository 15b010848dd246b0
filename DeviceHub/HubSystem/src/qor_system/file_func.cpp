// Folder listing helpers of the image banks.
#include "hubsystem/qor_system/file_func.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace fs = std::filesystem;

namespace file_func {
namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

template <class Keep>
NamesAndPaths List(const std::string& folder, Keep keep) {
    NamesAndPaths out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (!keep(entry)) continue;
        std::string name = entry.path().filename().string();
        out.second.push_back(folder + "/" + name);
        out.first.push_back(std::move(name));
    }
    return out;
}

}  // namespace

bool FolderExists(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// An entry whose status cannot be read (a link to itself, a place the
// service may not look into) counts as missing: one odd entry must not stop
// the listing, and with it start-up.
NamesAndPaths GetFiles(const std::string& folder, const std::string& extension) {
    const std::string wanted = Lower(extension);
    return List(folder, [&](const fs::directory_entry& entry) {
        std::error_code ec;
        return entry.is_regular_file(ec) && Lower(entry.path().extension().string()) == wanted;
    });
}

NamesAndPaths GetDirectories(const std::string& folder) {
    return List(folder, [](const fs::directory_entry& entry) {
        std::error_code ec;
        return entry.is_directory(ec);
    });
}

bool NaturalLess(const std::string& a, const std::string& b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[j]);
        if (std::isdigit(ca) && std::isdigit(cb)) {
            size_t ei = i, ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
            // Compare without leading zeros: longer digit runs are larger numbers.
            size_t zi = i, zj = j;
            while (zi + 1 < ei && a[zi] == '0') ++zi;
            while (zj + 1 < ej && b[zj] == '0') ++zj;
            if (ei - zi != ej - zj) return ei - zi < ej - zj;
            const int cmp = a.compare(zi, ei - zi, b, zj, ej - zj);
            if (cmp != 0) return cmp < 0;
            if (ei - i != ej - j) return ei - i < ej - j;
            i = ei;
            j = ej;
            continue;
        }
        if (ca != cb) return ca < cb;
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

}  // namespace file_func
