// A fresh folder for one test, and whole-file reads and writes into it: the one fixture every
// test that touches files uses, so each test works in a folder of its own and leaves nothing. It
// works on every system the unit tests run on: names are UTF-8 text with '/' between the parts.
#pragma once

#include <string>
#include <string_view>

namespace norvu::testing {

std::string readFile(const std::string& path);  // "" when missing
void writeFile(const std::string& path, std::string_view content);
bool fileExists(const std::string& path);

// A fresh directory under the system's temporary folder ($TMPDIR or /tmp; %TEMP% on Windows),
// removed with its contents on destruction unless NORVU_KEEP_TMP is set in the environment (then
// its path is printed, for post-mortems).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
  // Writes the file `name` in the folder and returns its path.
  std::string write(std::string_view name, std::string_view content) const {
    writeFile(file(name), content);
    return file(name);
  }
  std::string read(std::string_view name) const { return readFile(file(name)); }

 private:
  std::string path_;
};

}  // namespace norvu::testing
