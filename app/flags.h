// The command line: three flags, -addr, -no-open and -sdogid. The syntax is the common one of
// small command-line tools: one or two dashes, "-name=value" or "-name value" for text flags, a
// bare "-no-open" or "-no-open=<bool>" for the switch (the next argument is never its value),
// parsing stops at the first non-flag argument or after "--", and leftovers are ignored.
// The parser is pure: it returns what to do and what to print, and main() does it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace norvu {

struct Flags {
  std::string addr = "127.0.0.1:8765";
  bool noOpen = false;
  std::string sdogid;
};

struct FlagParse {
  Flags flags;
  // -1: go on with `flags`. Otherwise exit with this status after writing `errText` to standard
  // error: 2 for a malformed command line (error line + usage), 0 for a help request (usage).
  int exitCode = -1;
  std::string errText;
  // For a malformed command line: the same fault in Chinese, for the log and the clerk, e.g.
  // "错误: 启动参数有误: -sdogid 后面缺少值".
  std::string logText;
  bool shouldExit() const { return exitCode >= 0; }
};

// `args` are the arguments after the program path; `program` is the path as started (argv[0]).
FlagParse parseFlags(const std::vector<std::string>& args, std::string_view program);

// "Usage of <program>:" followed by the flags in name order with their usage texts.
std::string usageText(std::string_view program);

}  // namespace norvu
