// The Windows program takes the proxy from Windows' own settings when no proxy variable is set, as
// the clerk's browser does; a proxy variable still wins. The settings are the registry values the
// settings app writes (HKCU ... Internet Settings: ProxyEnable, ProxyServer, ProxyOverride), set
// here in Wine's registry for the length of the test. Wine has no WPAD and runs no proxy scripts,
// so automatic configuration is left to the unit tests of the choice.
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/harness.h"

namespace norvu::itest {
namespace {

using ::testing::HasSubstr;

constexpr const char* kHost = NORVU_LOOKUP_HOST;
const char* const kKey = R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings)";

std::string wine() {
  const char* w = std::getenv("NORVU_WINE");
  return w && *w ? w : "/usr/lib/wine/wine64";
}

bool reg(const std::vector<std::string>& args) {
  std::vector<std::string> line = {"reg"};
  line.insert(line.end(), args.begin(), args.end());
  auto p = Process::spawn(wine(), line, SpawnOptions{"", {{"WINEDEBUG", "-all"}}});
  return p->wait(60s) == 0;
}

// The proxy values of the current user, removed again when the test ends.
class WindowsProxySettings {
 public:
  WindowsProxySettings(const std::string& server, const std::string& bypass) {
    ok_ = reg({"add", kKey, "/v", "ProxyEnable", "/t", "REG_DWORD", "/d", "1", "/f"}) &&
          reg({"add", kKey, "/v", "ProxyServer", "/t", "REG_SZ", "/d", server, "/f"}) &&
          reg({"add", kKey, "/v", "ProxyOverride", "/t", "REG_SZ", "/d", bypass, "/f"});
  }
  ~WindowsProxySettings() {
    for (const char* v : {"ProxyEnable", "ProxyServer", "ProxyOverride"})
      reg({"delete", kKey, "/v", v, "/f"});
  }
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

TEST(SystemProxy, WindowsSettingsWhenNoVariableIsSet) {
  if (!underWine()) GTEST_SKIP() << "Windows' proxy settings exist only there";
  enum class Via { Windows, Variable, Direct };
  const struct {
    const char* name;
    std::string bypass;
    bool variable;  // HTTP_PROXY set too
    Via via;        // the proxy the lookup reaches
  } cases[] = {
      {"fixed proxy", "<local>;*.corp.example", false, Via::Windows},
      {"host in the exception list", std::string("<local>;*.") + (std::strchr(kHost, '.') + 1),
       false, Via::Direct},
      {"the variable wins", "<local>", true, Via::Variable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RequestCatcher windowsProxy, variableProxy;  // fresh: a refused lookup is retried
    WindowsProxySettings settings(windowsProxy.url().substr(std::string("http://").size()),
                                  c.bypass);
    ASSERT_TRUE(settings.ok());
    TempDir dir;
    EnvChanges env{{"NORVU_SDOGID", "u1"}};
    if (c.variable) env["HTTP_PROXY"] = variableProxy.url();
    auto app = Program::start(dir, {"-no-open", "-addr", "127.0.0.1:0"}, env);
    ASSERT_TRUE(app->ready()) << app->stderrText();
    const std::string log = dir.read("norvu-collector.log");
    switch (c.via) {
      case Via::Windows:
        EXPECT_THAT(log, HasSubstr("代理: " + windowsProxy.url() + "（Windows 代理设置，"));
        break;
      case Via::Variable:
        EXPECT_THAT(log, HasSubstr("代理: " + variableProxy.url() + "（环境变量 HTTP_PROXY）"));
        break;
      case Via::Direct:
        EXPECT_THAT(log, HasSubstr("代理: 不使用（Windows 代理设置，"));
        EXPECT_THAT(log, HasSubstr(std::string(kHost) + " 在例外列表中）"));
        break;
    }

    auto r = Http::post(app->hostPort(), "/api/start",
                        R"({"mode":"list","list":"6901028941068","concurrency":1,"delay_ms":0})");
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string viaWindows = windowsProxy.nextRequestHead(c.via == Via::Windows ? 30s : 3s);
    const std::string viaVariable =
        variableProxy.nextRequestHead(c.via == Via::Variable ? 30s : 1s);
    const std::string lookup = std::string("GET http://") + kHost + "/";
    for (const auto& [head, wanted] :
         {std::pair{viaWindows, c.via == Via::Windows}, {viaVariable, c.via == Via::Variable}}) {
      if (wanted) {
        EXPECT_THAT(head, HasSubstr(lookup));
      } else {
        EXPECT_EQ(head, "") << "a lookup went through the wrong proxy";
      }
    }
  }
}

}  // namespace
}  // namespace norvu::itest
