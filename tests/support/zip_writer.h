#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace dovella::test {

// Writes a ZIP archive holding each (member name, content) as given, names included: tests
// make archives with names a real release never has.
void write_zip(const std::filesystem::path& file,
               const std::vector<std::pair<std::string, std::string>>& members);

}  // namespace dovella::test
