/*
 * Reads and writes whole files byte for byte and gives a test its own folder, which is created on
 * construction and removed on destruction; paths are UTF-8 strings, converted at each filesystem
 * call.
 */
#include "testing/temp_dir.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>

#include "platform/path.h"

namespace norvu::testing {

namespace fs = std::filesystem;

std::string readFile(const std::string& path) {
  // Binary mode keeps line endings as they are on Windows, so tests can compare exact bytes.
  std::ifstream in(pathFromUtf8(path), std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, std::string_view content) {
  std::ofstream out(pathFromUtf8(path), std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

bool fileExists(const std::string& path) {
  // With the error_code overload a failed lookup gives false instead of throwing.
  std::error_code ec;
  return fs::exists(pathFromUtf8(path), ec);
}

// The name has a random part and a counter: MinGW's random_device may repeat itself, the counter
// does not within one process, and an existing folder is never taken over.
TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  for (int attempt = 0; !ec && attempt < 100; attempt++) {
    const fs::path p =
        base / ("norvu-test-" + std::to_string(random()) + "-" + std::to_string(++counter));
    // A name already taken by a folder returns false with `ec` clear, so another is tried; a real
    // error sets `ec` and ends the loop.
    if (fs::create_directory(p, ec)) {
      path_ = utf8FromPath(p.generic_u8string());
      return;
    }
  }
  std::cerr << "no temporary folder: " << (ec ? ec.message() : "every name taken") << "\n";
  std::abort();
}

TempDir::~TempDir() {
  if (std::getenv("NORVU_KEEP_TMP")) {
    std::cerr << "kept " << path_ << "\n";
    return;
  }
  const fs::path p = pathFromUtf8(path_);
  std::error_code ec;
  // Removing entries needs write and search rights on the folder, which a test may have taken
  // away.
  fs::permissions(p, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(p, ec);
}

}  // namespace norvu::testing
