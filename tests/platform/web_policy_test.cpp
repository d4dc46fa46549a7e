#include "platform/gtk/webkit/web_policy.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <webkit/webkit.h>

namespace torvel::platform::gtk {
namespace {

struct OriginCase {
  const char* a;
  const char* b;
  bool same;
};

class SameOriginTest : public ::testing::TestWithParam<OriginCase> {};

TEST_P(SameOriginTest, ComparesSchemeHostAndPort) {
  EXPECT_EQ(sameOrigin(GetParam().a, GetParam().b), GetParam().same)
      << GetParam().a << " vs " << GetParam().b;
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, SameOriginTest,
    ::testing::Values(OriginCase{"https://torvel.tv/", "https://torvel.tv/pay?x=1#top", true},
                      OriginCase{"https://torvel.tv/", "https://TORVEL.tv:443/a", true},
                      OriginCase{"http://127.0.0.1:47811/", "http://127.0.0.1:47811/popup", true},
                      OriginCase{"https://torvel.tv/", "http://torvel.tv/", false},
                      OriginCase{"https://torvel.tv/", "https://torvel.tv:8443/", false},
                      OriginCase{"https://torvel.tv/", "https://pay.torvel.tv/", false},
                      OriginCase{"https://torvel.tv/", "https://torvel.tv.evil.example/", false},
                      // Credentials before the host do not make another host the service.
                      OriginCase{"https://torvel.tv/", "https://torvel.tv@evil.example/", false},
                      OriginCase{"http://127.0.0.1:47811/", "http://localhost:47811/", false},
                      OriginCase{"https://torvel.tv/", "file:///etc/passwd", false},
                      OriginCase{"https://torvel.tv/", "javascript:alert(1)", false},
                      OriginCase{"https://torvel.tv/", "not an address", false},
                      OriginCase{"", "", false}));

TEST(WebAddress, OnlyHttpAndHttpsGoToTheDesktopsBrowser) {
  EXPECT_TRUE(isWebAddress("https://example.org/x"));
  EXPECT_TRUE(isWebAddress("http://localhost:1/"));
  for (const char* other : {"file:///home", "mailto:a@b.c", "javascript:void(0)", "data:,x",
                            "ftp://example.org/", "steam://run/1", "about:blank", ""}) {
    EXPECT_FALSE(isWebAddress(other)) << other;
  }
}

TEST(LoadErrors, AreClassifiedByWhatTheViewerCanDo) {
  struct Case {
    GQuark domain;
    int code;
    LoadProblem problem;
  };
  const Case cases[] = {
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, LoadProblem::refused},
      {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, LoadProblem::timedOut},
      {G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, LoadProblem::offline},
      {G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, LoadProblem::offline},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, LoadProblem::notFound},
      {G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, LoadProblem::insecure},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, LoadProblem::other},
  };
  for (const Case& c : cases) {
    GError* e = g_error_new_literal(c.domain, c.code, "x");
    EXPECT_EQ(classifyLoadError(e), c.problem) << g_quark_to_string(c.domain) << " " << c.code;
    EXPECT_TRUE(isReportableLoadError(e));
    g_error_free(e);
  }
}

TEST(LoadErrors, CancelledLoadsAndDownloadsGetNoErrorPage) {
  const std::pair<GQuark, int> quiet[] = {
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED},
      {G_IO_ERROR, G_IO_ERROR_CANCELLED},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE},
  };
  for (auto [domain, code] : quiet) {
    GError* e = g_error_new_literal(domain, code, "x");
    EXPECT_FALSE(isReportableLoadError(e)) << code;
    g_error_free(e);
  }
  EXPECT_FALSE(isReportableLoadError(nullptr));
}

TEST(ErrorPage, SpeaksBothLanguagesAndOffersRetry) {
  const std::string html =
      errorPageHtml(LoadProblem::offline, "https://torvel.tv/", "Network is unreachable");
  for (const char* piece :
       {"Не удаётся открыть TORVEL", "Can't open TORVEL", "Retry", "autofocus",
        "data-address=\"https://torvel.tv/\"", "Network is unreachable", "color-scheme"}) {
    EXPECT_NE(html.find(piece), std::string::npos) << piece;
  }
}

TEST(ErrorPage, QuotesWhatCameFromOutside) {
  // The failing address and the error text come from the network and the page.
  const std::string html = errorPageHtml(LoadProblem::other, "https://torvel.tv/?a=\"><script>",
                                         "<img src=x onerror=alert(1)>");
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  EXPECT_EQ(html.find("<img"), std::string::npos);
  EXPECT_NE(html.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
  EXPECT_NE(html.find("a=&quot;&gt;&lt;script&gt;"), std::string::npos);
}

}  // namespace
}  // namespace torvel::platform::gtk
