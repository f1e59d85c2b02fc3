// File names are UTF-8 text throughout the program (they come from the console page, the command
// line and the working directory). A std::filesystem::path made from a narrow string reads it in
// the system's ANSI code page on Windows, which mangles Chinese names; going through char8_t means
// UTF-8 on every system.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace norvu {

std::filesystem::path pathFromUtf8(std::string_view utf8);
std::string utf8FromPath(const std::filesystem::path& path);

}  // namespace norvu
