/*
 * Checks the parser and its texts by comparing whole strings, so a changed word or line feed in a
 * message fails here. One table covers the parsed values, exit codes and standard-error text, a
 * second one the Chinese log line, and a last test the usage text itself. The parser touches
 * neither streams nor the process, so each row is a plain call with a literal argument list.
 */
#include "app/flags.h"

#include <gtest/gtest.h>

namespace norvu {
namespace {

struct Case {
  const char* name;
  std::vector<std::string> args;
  // Also selects which checks a row gets: -1 compares the flags, 0 expects the bare usage, and
  // other values expect errFirst followed by the usage.
  int exitCode;      // -1: parsed
  // Not compared in rows that exit, which leave these blank even though the parser still returns
  // the defaults and flags read before the fault.
  std::string addr;  // expected values when parsed
  bool noOpen;
  std::string sdogid;
  std::string errFirst;  // the error line when exitCode == 2
};

// Spelled out rather than read from Flags, so that a changed default address shows up as a
// failure.
const std::string kDef = "127.0.0.1:8765";

TEST(ParseFlags, Table) {
  const Case cases[] = {
      {"none", {}, -1, kDef, false, "", ""},
      {"joined and separate values",
       {"-addr=127.0.0.1:0", "-sdogid", "u1"},
       -1,
       "127.0.0.1:0",
       false,
       "u1",
       ""},
      {"two dashes", {"--addr", ":9000", "--no-open"}, -1, ":9000", true, "", ""},
      {"value may start with a dash", {"-addr", "-no-open"}, -1, "-no-open", false, "", ""},
      {"value keeps later equals signs", {"-sdogid=a=b"}, -1, kDef, false, "a=b", ""},
      {"empty joined value", {"-addr="}, -1, "", false, "", ""},
      {"last one wins", {"-sdogid=a", "-sdogid=b"}, -1, kDef, false, "b", ""},
      {"switch does not eat next arg", {"-no-open", "false", "-sdogid=x"}, -1, kDef, true, "", ""},
      {"switch =false", {"-no-open=false"}, -1, kDef, false, "", ""},
      {"switch =T", {"-no-open=T"}, -1, kDef, true, "", ""},
      {"switch =0", {"-no-open=0"}, -1, kDef, false, "", ""},
      {"switch =True", {"-no-open=True"}, -1, kDef, true, "", ""},
      {"stops at non-flag", {"run", "-sdogid=x"}, -1, kDef, false, "", ""},
      {"stops at lone dash", {"-", "-sdogid=x"}, -1, kDef, false, "", ""},
      {"stops after double dash", {"--", "-sdogid=x"}, -1, kDef, false, "", ""},
      {"undefined flag", {"-x"}, 2, "", false, "", "flag provided but not defined: -x"},
      {"undefined with value",
       {"--port=1"},
       2,
       "",
       false,
       "",
       "flag provided but not defined: -port"},
      {"missing value", {"-addr"}, 2, "", false, "", "flag needs an argument: -addr"},
      {"bad switch value",
       {"-no-open=yes"},
       2,
       "",
       false,
       "",
       "invalid boolean value \"yes\" for -no-open: parse error"},
      {"bad switch value quoted",
       {"-no-open=a\"b\t"},
       2,
       "",
       false,
       "",
       "invalid boolean value \"a\\\"b\\t\" for -no-open: parse error"},
      {"three dashes", {"---x"}, 2, "", false, "", "bad flag syntax: ---x"},
      {"equals first", {"-=x"}, 2, "", false, "", "bad flag syntax: -=x"},
      {"error after good flags",
       {"-sdogid=a", "-y"},
       2,
       "",
       false,
       "",
       "flag provided but not defined: -y"},
      {"help -h", {"-h"}, 0, "", false, "", ""},
      {"help --help", {"--help"}, 0, "", false, "", ""},
      {"help with value", {"-help=1"}, 0, "", false, "", ""},
  };
  // Must be built with the same program name as the parseFlags call below, because the name
  // appears in the usage's first line.
  const std::string usage = usageText("prog");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FlagParse p = parseFlags(c.args, "prog");
    EXPECT_EQ(p.exitCode, c.exitCode);
    if (c.exitCode == -1) {
      EXPECT_EQ(p.flags.addr, c.addr);
      EXPECT_EQ(p.flags.noOpen, c.noOpen);
      EXPECT_EQ(p.flags.sdogid, c.sdogid);
      // A successful parse must leave nothing to print, including when leftover arguments were
      // ignored.
      EXPECT_EQ(p.errText, "");
    } else if (c.exitCode == 0) {
      // Help carries no error line, so even a stray line feed before the usage would fail.
      EXPECT_EQ(p.errText, usage);
    } else {
      // errFirst is written without its line feed, which is added here.
      EXPECT_EQ(p.errText, c.errFirst + "\n" + usage);
    }
  }
}

// A malformed command line also has a Chinese line for the log and the clerk; a space typed with
// the Chinese input method (U+3000) glues flag and value together, and the line says so.
TEST(ParseFlags, ChineseErrorLine) {
  // The "-h" row is empty because help is not a fault and sets no Chinese text. The last row
  // parses cleanly, so its U+3000 is never looked for.
  const struct {
    std::vector<std::string> args;
    std::string logText;
  } cases[] = {
      {{"-sdogid"}, "错误: 启动参数有误: -sdogid 后面缺少值"},
      {{"-sdogid\u3000store-0571"},
       "错误: 启动参数有误: 没有 -sdogid\u3000store-0571 "
       "这个参数（参数里有全角空格，请改成半角空格）"},
      {{"-no-open=是"}, "错误: 启动参数有误: -no-open 的值 \"是\" 无效"},
      {{"---x"}, "错误: 启动参数有误: 无法识别 ---x"},
      {{"-h"}, ""},
      {{"-sdogid", "a\u3000b"}, ""},  // a value may hold any character
  };
  for (const auto& c : cases) {
    // Rows have no name and are traced by their first argument, so a row needs at least one.
    SCOPED_TRACE(c.args[0]);
    EXPECT_EQ(parseFlags(c.args, "prog").logText, c.logText);
  }
}

// The path is expected in full, not cut to its last part, and the default address is pinned as a
// literal.
TEST(UsageText, ListsFlagsInNameOrder) {
  EXPECT_EQ(usageText("/opt/nc"),
            "Usage of /opt/nc:\n"
            "  -addr string\n    \t本地监听地址 (default \"127.0.0.1:8765\")\n"
            "  -no-open\n    \t不自动打开浏览器\n"
            "  -sdogid string\n    \t中心库账号 id（优先读 $NORVU_SDOGID 环境变量）\n");
}

}  // namespace
}  // namespace norvu
