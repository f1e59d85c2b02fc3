/*
 * Checks the proxy choice in two halves. One table feeds hand-built settings straight to
 * proxyForURL, so those cases do not depend on the machine's environment. The other test sets real
 * variables and reads them back through proxyEnvFromEnvironment.
 */
#include "client/proxy_env.h"
#include "platform/system.h"

#include <gtest/gtest.h>

#include "testing/test_server.h"

namespace norvu {
namespace {

TEST(ProxyEnvTest, ChoosesProxyPerURL) {
  const std::string kURL = "http://central-library.example.com/x?y=1";
  struct Case {
    const char* name;
    // The cases give three strings, which leaves `systemSettings` false; even the case with no
    // proxy therefore ends in a direct connection without asking the system.
    ProxyEnv env;
    std::string url;
    // The URL without a port stands for port 80, so "example.com:80" exempts it and
    // "example.com:8080" does not. The leading-dot case names the host itself, which such an entry
    // leaves out, so the proxy stays in use.
    const char* want;
  } cases[] = {
      {"no proxy set", {}, kURL, ""},
      {"scheme added", {"127.0.0.1:9000", "", ""}, kURL, "http://127.0.0.1:9000"},
      {"scheme kept", {"https://p:1", "", ""}, kURL, "https://p:1"},
      {"socks5 resolves remotely", {"socks5://p:1080", "", ""}, kURL, "socks5h://p:1080"},
      {"https uses its own", {"http://p:1", "", ""}, "https://central-library.example.com/", ""},
      {"https proxy", {"", "http://q:2", ""}, "https://central-library.example.com/", "http://q:2"},
      {"localhost", {"http://p:1", "", ""}, "http://localhost:8765/", ""},
      {"127.x", {"http://p:1", "", ""}, "http://127.9.8.7/", ""},
      {"::1", {"http://p:1", "", ""}, "http://[::1]:80/", ""},
      {"no_proxy *", {"http://p:1", "", "*"}, kURL, ""},
      {"parent domain", {"http://p:1", "", "example.com"}, kURL, ""},
      {"exact host", {"http://p:1", "", "central-library.example.com"}, kURL, ""},
      {"leading dot: subdomains only",
       {"http://p:1", "", ".central-library.example.com"},
       kURL,
       "http://p:1"},
      {"star dot", {"http://p:1", "", "*.example.com"}, kURL, ""},
      {"suffix without dot", {"http://p:1", "", "ample.com"}, kURL, "http://p:1"},
      {"port differs", {"http://p:1", "", "example.com:8080"}, kURL, "http://p:1"},
      {"default port", {"http://p:1", "", "example.com:80"}, kURL, ""},
      {"list, spaces, case", {"http://p:1", "", " other.org , EXAMPLE.COM "}, kURL, ""},
      {"cidr", {"http://p:1", "", "10.0.0.0/8"}, "http://10.1.2.3/", ""},
      {"ip differs", {"http://p:1", "", "10.1.2.4"}, "http://10.1.2.3/", "http://p:1"},
      {"ip", {"http://p:1", "", "10.1.2.3"}, "http://10.1.2.3:80/", ""},
      {"v6 cidr", {"http://p:1", "", "fd00::/8"}, "http://[fd00::1]/", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(proxyForURL(c.env, c.url), c.want) << c.name;
}

TEST(ProxyEnvTest, UpperCaseNameFirst) {
  if (kWindows)
    GTEST_SKIP() << "names ignore case here: HTTP_PROXY and http_proxy are one variable";
  {
    // Each pair tests a different rule: both names set, the upper-case one empty, and the
    // upper-case one given no value.
    testing::ScopedEnv env{{"HTTP_PROXY", "upper:1"},  {"http_proxy", "lower:1"},
                           {"HTTPS_PROXY", ""},        {"https_proxy", "lower:2"},
                           {"NO_PROXY", std::nullopt}, {"no_proxy", "lower.example"}};
    const ProxyEnv e = proxyEnvFromEnvironment();
    // Both names hold a value here, so this is the check that fails if the lookup order is
    // swapped.
    EXPECT_EQ(e.httpProxy, "upper:1");
    EXPECT_EQ(e.httpsProxy, "lower:2");  // an empty upper-case value counts as unset
    EXPECT_EQ(e.noProxy, "lower.example");
  }
}

}  // namespace
}  // namespace norvu
