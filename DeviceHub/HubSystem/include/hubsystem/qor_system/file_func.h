// Folder listing helpers of the image banks.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace file_func {

using NamesAndPaths = std::pair<std::vector<std::string>, std::vector<std::string>>;

// True when the path is a directory (links followed).
bool FolderExists(const std::string& path);

// Regular files directly in the folder whose extension matches, case-insensitively;
// directory listing order. Names, and paths as folder + "/" + name. Entries
// whose status cannot be read are left out, as missing ones are.
NamesAndPaths GetFiles(const std::string& folder, const std::string& extension);

// Sub-folders directly in the folder, in directory listing order; entries
// whose status cannot be read are left out.
NamesAndPaths GetDirectories(const std::string& folder);

// Orders names so that runs of digits compare as numbers ("2.png" before "10.png").
bool NaturalLess(const std::string& a, const std::string& b);

}  // namespace file_func
