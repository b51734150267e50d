// Proxy variables from the environment, and the settings double.
#include <gtest/gtest.h>

#include "platform/proxy.h"
#include "testsupport/scoped_env.h"

namespace {

using tavro::proxy::ParseProxyVariable;
using tavro::testing::ScopedEnv;

TEST(Proxy, ParseProxyVariableTable) {
  struct Case {
    const char* value;
    const char* host;  // nullptr: refused
    int port;
  };
  const Case cases[] = {
      {"http://proxy.example:3128", "proxy.example", 3128},
      {"http://proxy.example:3128/", "proxy.example", 3128},
      {"proxy.example:8080", "proxy.example", 8080},
      {"https://10.0.0.1", "10.0.0.1", 1080},
      {"http://user:secret@proxy:3128", "proxy", 3128},
      {"http://us@er:se@cret@proxy:3128/x", "proxy", 3128},
      {"socks5://[::1]:1081", "[::1]", 1081},
      {"[fe80::1]", "[fe80::1]", 1080},
      {"", nullptr, 0},
      {"http://", nullptr, 0},
      {"http://:3128", nullptr, 0},
      {"http://host:0", nullptr, 0},
      {"http://host:65536", nullptr, 0},
      {"http://host:80x", nullptr, 0},
      {"http://host:-1", nullptr, 0},
      {"http://ho st:3128", nullptr, 0},
      {"http://ho\tst:3128", nullptr, 0},
      {"http://host';touch x;':1", nullptr, 0},
      {"http://[::1", nullptr, 0},
      {"http://[::1]x", nullptr, 0},
      {"http://[a;b]:1", nullptr, 0},
  };
  for (const auto& c : cases) {
    const auto hp = ParseProxyVariable(c.value);
    if (c.host == nullptr) {
      EXPECT_FALSE(hp.has_value()) << c.value;
      continue;
    }
    ASSERT_TRUE(hp.has_value()) << c.value;
    EXPECT_EQ(hp->host, c.host) << c.value;
    EXPECT_EQ(hp->port, c.port) << c.value;
  }
}

TEST(Proxy, EnvironmentLowerCaseFirstThenUpperCase) {
  ScopedEnv a("https_proxy", nullptr), b("HTTPS_PROXY", nullptr), c("http_proxy", nullptr),
      d("HTTP_PROXY", nullptr);
  const auto settings = tavro::proxy::SystemSettings();
  EXPECT_FALSE(settings->HttpsProxy().has_value());
  EXPECT_FALSE(settings->HttpProxy().has_value());
  EXPECT_FALSE(settings->PacEnabled().has_value()) << "Linux has no PAC switch";
  EXPECT_FALSE(settings->PacUrl().has_value());
  {
    ScopedEnv upper("HTTPS_PROXY", "http://upper:1");
    ASSERT_TRUE(settings->HttpsProxy().has_value());
    EXPECT_EQ(settings->HttpsProxy()->host, "upper");
    ScopedEnv lower("https_proxy", "http://lower:2");
    EXPECT_EQ(settings->HttpsProxy()->host, "lower");
    EXPECT_FALSE(settings->HttpProxy().has_value()) << "the HTTPS proxy is not the HTTP one";
  }
  ScopedEnv http("HTTP_PROXY", "h:3");
  ASSERT_TRUE(settings->HttpProxy().has_value());
  EXPECT_EQ(settings->HttpProxy()->port, 3);
}

class FixedSettings : public tavro::proxy::Settings {
 public:
  std::optional<tavro::proxy::HostPort> HttpsProxy() const override { return std::nullopt; }
  std::optional<tavro::proxy::HostPort> HttpProxy() const override {
    return tavro::proxy::HostPort{"fixed", 9};
  }
  std::optional<int> PacEnabled() const override { return 1; }
  std::optional<std::string> PacUrl() const override { return std::string("http://pac"); }
  bool FetchPacScript(const std::string&, std::string&) const override { return false; }
  bool EvaluatePac(const std::string&, const std::string&,
                   std::vector<tavro::proxy::PacProxy>&) const override {
    return false;
  }
};

TEST(Proxy, ScopedSettingsReplacesAndRestores) {
  ScopedEnv c("http_proxy", nullptr), d("HTTP_PROXY", nullptr);
  EXPECT_EQ(tavro::proxy::CurrentSettings(), tavro::proxy::SystemSettings());
  {
    tavro::proxy::ScopedSettings scope(std::make_shared<FixedSettings>());
    ASSERT_TRUE(tavro::proxy::CurrentSettings()->HttpProxy().has_value());
    EXPECT_EQ(tavro::proxy::CurrentSettings()->HttpProxy()->host, "fixed");
  }
  EXPECT_FALSE(tavro::proxy::CurrentSettings()->HttpProxy().has_value());
}

}  // namespace
