#include "client/system_proxy.h"

#include <gtest/gtest.h>

#include "client/proxy_env.h"

namespace norvu {
namespace {

TEST(SystemProxy, FixedProxyPerScheme) {
  const struct {
    const char* list;
    const char* scheme;
    const char* want;
  } cases[] = {
      {"10.0.0.1:3128", "http", "10.0.0.1:3128"},
      {"10.0.0.1:3128", "https", "10.0.0.1:3128"},
      {"http=a:1;https=b:2", "https", "b:2"},
      {"HTTP=a:1 https=b:2", "http", "a:1"},
      {"ftp=f:21;c:3", "https", "c:3"},  // no https entry: the generic one
      {"ftp=f:21", "http", ""},
      {"", "http", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " " + c.scheme);
    EXPECT_EQ(fixedProxyFor(c.list, c.scheme), c.want);
  }
}

TEST(SystemProxy, ExceptionList) {
  const char* const list = "<local>;*.corp.example; 10.* ,Intranet.Example:8080;http://wiki.lan";
  const struct {
    const char* host;
    bool bypassed;
  } cases[] = {
      {"printer", true},           // <local>: no dot
      {"erp.corp.example", true},  // wildcard
      {"corp.example", false},     // "*." wants a subdomain
      {"10.1.2.3", true},          // address pattern
      {"110.1.2.3", false},
      {"intranet.example", true},  // case and port ignored
      {"wiki.lan", true},          // scheme ignored
      {"central.example.com", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(bypassedBy(list, c.host), c.bypassed);
  }
}

// The order browsers keep: the automatic configuration first, the fixed proxy when it has no
// answer, the exception list for the fixed proxy; each choice says where it came from.
TEST(SystemProxy, ChoiceFromSettings) {
  const std::optional<std::string> noAnswer;
  const struct {
    const char* name;
    SystemProxySettings s;
    std::optional<std::string> autoAnswer;
    const char* host;
    const char* proxy;
    const char* source;
  } cases[] = {
      {"fixed",
       {false, "", "10.0.0.1:3128", "<local>"},
       noAnswer,
       "central.example.com",
       "http://10.0.0.1:3128",
       "Windows 代理设置，手动设置的代理"},
      {"bypassed",
       {false, "", "10.0.0.1:3128", "<local>;*.example.com"},
       noAnswer,
       "central.example.com",
       "",
       "Windows 代理设置，central.example.com 在例外列表中"},
      {"nothing set", {}, noAnswer, "central.example.com", "", "Windows 代理设置，未设置代理"},
      {"script answers",
       {false, "http://wpad.lan/proxy.pac", "10.0.0.1:3128", ""},
       std::string("p1:8080; p2:8080"),
       "central.example.com",
       "http://p1:8080",
       "Windows 代理设置，自动配置脚本 http://wpad.lan/proxy.pac"},
      {"script says direct",
       {false, "http://wpad.lan/proxy.pac", "", ""},
       std::string(""),
       "central.example.com",
       "",
       "Windows 代理设置，自动配置脚本 http://wpad.lan/proxy.pac"},
      {"detection fails, fixed proxy",
       {true, "", "10.0.0.1:3128", ""},
       noAnswer,
       "central.example.com",
       "http://10.0.0.1:3128",
       "Windows 代理设置，自动检测(WPAD)没有结果，手动设置的代理"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int asked = 0;
    ProxyChoice got = choiceFromSettings(c.s, "http", c.host, [&] {
      asked++;
      return c.autoAnswer;
    });
    EXPECT_EQ(got.proxy, c.proxy);
    EXPECT_EQ(got.source, c.source);
    EXPECT_EQ(asked, c.s.autoDetect || !c.s.autoConfigURL.empty() ? 1 : 0);
  }
}

// The start-up line says where the choice came from, without a proxy password.
TEST(SystemProxy, LogLineFromEnvironment) {
  ProxyEnv env{"http://clerk:secret@10.0.0.1:3128", "", "central.example.com"};
  EXPECT_EQ(proxyLogLine(env, "http://a.example.com/x"),
            "代理: http://clerk:***@10.0.0.1:3128（环境变量 HTTP_PROXY）");
  EXPECT_EQ(proxyLogLine(env, "http://central.example.com/x"),
            "代理: 不使用（NO_PROXY 排除了 central.example.com）");
  EXPECT_EQ(proxyLogLine(env, "https://a.example.com/x"), "代理: 不使用（未设置 HTTPS_PROXY）");
}

}  // namespace
}  // namespace norvu
