// A fresh, empty folder under the system's temporary folder, for unit tests on any system (the
// black-box harness has its own TempDir). The name is the prefix with a random part.
#pragma once

#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>

namespace norvu::testing {

inline std::filesystem::path makeTestDir(std::string_view prefix) {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (;;) {
    std::filesystem::path p =
        base / (std::string(prefix) + "-" + std::to_string(random()) + "-" + std::to_string(++counter));
    if (std::filesystem::create_directory(p)) return p;
  }
}

}  // namespace norvu::testing
