/*
 * Turns the argument list into a FlagParse in one left-to-right pass, with no output and no exit
 * of its own. Each turn of the loop in parseFlags strips the dashes, splits off a joined value and
 * stores the result in the flags gathered so far. The first fault or help request ends the pass
 * through failCN or fail, which add the exit code and texts to that same result.
 */
#include "app/flags.h"

#include <cstdio>
#include <optional>

namespace norvu {

namespace {

// Used for the usage text only. The value that takes effect is the initializer of Flags::addr, so
// the two must change together.
constexpr std::string_view kAddrDefault = "127.0.0.1:8765";

// A value shown in an error line: quoted, with control characters and stray bytes escaped so the
// line stays one readable line.
std::string quote(std::string_view s) {
  std::string out = "\"";
  // The unsigned type matters: as negative chars, the bytes of Chinese text would pass the `ch <
  // 0x20` test and be escaped. As it is, bytes from 0x80 up go out unchanged.
  for (unsigned char ch : s) {
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (ch < 0x20 || ch == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", ch);
          out += buf;
        } else {
          out += static_cast<char>(ch);
        }
    }
  }
  return out + "\"";
}

// Exact spellings only: "yes", "tRUE" and an empty value give nullopt, which the caller reports as
// an error.
std::optional<bool> parseBool(std::string_view v) {
  for (auto t : {"1", "t", "T", "true", "TRUE", "True"})
    if (v == t) return true;
  for (auto f : {"0", "f", "F", "false", "FALSE", "False"})
    if (v == f) return false;
  return std::nullopt;
}

// The usage follows `text` directly, so a non-empty `text` must bring its own line feed.
FlagParse fail(FlagParse p, int code, std::string text, std::string_view program) {
  p.exitCode = code;
  p.errText = std::move(text) + usageText(program);
  return p;
}

// A space typed with the Chinese input method is U+3000, which the command line does not split at:
// the flag and its value arrive as one unknown flag. Say so, or the clerk sees no fault at all.
constexpr std::string_view kIdeographicSpace = "\xE3\x80\x80";

FlagParse failCN(FlagParse p, std::string text, std::string chinese, std::string_view program,
                 const std::vector<std::string>& args) {
  p = fail(std::move(p), 2, std::move(text), program);
  p.logText = "错误: 启动参数有误: " + std::move(chinese);
  // Looks through the whole command line, not just the faulty argument, and adds the hint once at
  // most.
  for (const auto& a : args) {
    if (a.find(kIdeographicSpace) != std::string::npos) {
      p.logText += "（参数里有全角空格，请改成半角空格）";
      break;
    }
  }
  return p;
}

}  // namespace

std::string usageText(std::string_view program) {
  std::string out = "Usage of ";
  out += program;
  out += ":\n";
  out += "  -addr string\n    \t本地监听地址 (default \"";
  out += kAddrDefault;
  out += "\")\n";
  out += "  -no-open\n    \t不自动打开浏览器\n";
  out += "  -sdogid string\n    \t中心库账号 id（优先读 $NORVU_SDOGID 环境变量）\n";
  return out;
}

FlagParse parseFlags(const std::vector<std::string>& args, std::string_view program) {
  FlagParse p;
  for (size_t i = 0; i < args.size(); i++) {
    std::string_view s = args[i];
    // The size test also stops at an empty argument and keeps the s[1] below in range.
    if (s.size() < 2 || s[0] != '-') break;  // a non-flag, or "-" alone
    size_t dashes = s[1] == '-' ? 2 : 1;
    if (s.size() == 2 && dashes == 2) break;  // "--" ends the flags
    std::string_view name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=')
      return failCN(p, "bad flag syntax: " + std::string(s) + "\n", "无法识别 " + std::string(s),
                    program, args);

    std::optional<std::string_view> value;
    // Splits at the first '=', so "-sdogid=a=b" yields "a=b". The value is cut before `name` is
    // shortened, since it is a slice of it.
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    std::string dashName(1, '-');  // appended: g++ 12 reports a false overlap for "-" + string
    dashName.append(name);

    if (name == "no-open") {
      auto b = value ? parseBool(*value) : std::optional<bool>(true);
      if (!b)
        return failCN(
            p, "invalid boolean value " + quote(*value) + " for " + dashName + ": parse error\n",
            dashName + " 的值 " + quote(*value) + " 无效", program, args);
      p.flags.noOpen = *b;
      continue;
    }
    std::string* target = name == "addr"     ? &p.flags.addr
                          : name == "sdogid" ? &p.flags.sdogid
                                             : nullptr;
    if (!target) {
      if (name == "h" || name == "help") return fail(p, 0, "", program);
      return failCN(p, "flag provided but not defined: " + dashName + "\n",
                    "没有 " + dashName + " 这个参数", program, args);
    }
    if (!value) {
      if (i + 1 >= args.size())
        return failCN(p, "flag needs an argument: " + dashName + "\n", dashName + " 后面缺少值",
                      program, args);
      // Takes the next argument whatever it looks like, even "-no-open"; the loop's own increment
      // then steps past it.
      value = args[++i];
    }
    *target = std::string(*value);
  }
  return p;
}

}  // namespace norvu
