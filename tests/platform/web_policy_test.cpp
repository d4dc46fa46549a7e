#include "platform/gtk/webkit/web_policy.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <webkit/webkit.h>

namespace torvel::platform::gtk {
namespace {

using Start = NavigationStart;
using Verdict = NavigationVerdict;

struct NavigationCase {
  const char* home;
  // Where the home's first load ended, or nothing.
  const char* landing;
  const char* target;
  Start start;
  bool mainFrame;
  Verdict verdict;
  // The page shown when the navigation starts.
  const char* shown = "https://torvel.tv/";
};

void PrintTo(const NavigationCase& c, std::ostream* os) {
  *os << c.home << " landed " << c.landing << " -> " << c.target << " start "
      << static_cast<int>(c.start) << (c.mainFrame ? " main frame" : " sub-frame");
}

class NavigationTest : public ::testing::TestWithParam<NavigationCase> {};

TEST_P(NavigationTest, FollowsTheServicesScope) {
  const NavigationCase& c = GetParam();
  ServiceScope scope(c.home);
  if (*c.landing) {
    scope.addLanding(c.landing);
  }
  EXPECT_EQ(decideNavigation(scope, c.target, c.start, c.mainFrame, c.shown), c.verdict);
}

constexpr const char* tv = "https://torvel.tv/";
constexpr const char* loop = "http://127.0.0.1:47811/";

INSTANTIATE_TEST_SUITE_P(
    Addresses, NavigationTest,
    ::testing::Values(
        // The service's own site, whatever its host, path or letter case.
        NavigationCase{tv, "", "https://torvel.tv/pay?x=1#top", Start::linkClick, true,
                       Verdict::stay},
        NavigationCase{tv, "", "https://TORVEL.tv:443/a", Start::other, true, Verdict::stay},
        NavigationCase{tv, "", "https://pay.torvel.tv./", Start::linkClick, true, Verdict::stay},
        NavigationCase{tv, "", "https://pay.torvel.tv/", Start::newWindow, true,
                       Verdict::serviceWindow},
        // Another site: a click leaves for the desktop's browser, a redirect or script stays
        // under the bar, a new window goes to the browser.
        NavigationCase{tv, "", "https://example.org/", Start::linkClick, true,
                       Verdict::desktopBrowser},
        NavigationCase{tv, "", "https://id.example.org/login", Start::other, true,
                       Verdict::stayWithBar},
        NavigationCase{tv, "", "https://example.org/", Start::newWindow, true,
                       Verdict::desktopBrowser},
        NavigationCase{tv, "", "https://torvel.tv.evil.example/", Start::other, true,
                       Verdict::stayWithBar},
        // On a provider's page, its own links keep the flow in the window, under its name;
        // a link to a third site leaves, and so does one from the service to the provider.
        NavigationCase{tv, "", "https://www.example.org/forgot", Start::linkClick, true,
                       Verdict::stayWithBar, "https://id.example.org/login"},
        NavigationCase{tv, "", "https://example.net/help", Start::linkClick, true,
                       Verdict::desktopBrowser, "https://id.example.org/login"},
        NavigationCase{tv, "", "https://torvel.tv/account", Start::linkClick, true, Verdict::stay,
                       "https://id.example.org/login"},
        // Credentials before the host do not make another host the service.
        NavigationCase{tv, "", "https://torvel.tv@evil.example/", Start::linkClick, true,
                       Verdict::desktopBrowser},
        NavigationCase{tv, "", "https://torvel.tv:443@evil.example/", Start::newWindow, true,
                       Verdict::desktopBrowser},
        // Plain http and other ports of the service: plain http is not the service outside
        // loopback; a site has no port.
        NavigationCase{tv, "", "http://torvel.tv/", Start::other, true, Verdict::stayWithBar},
        NavigationCase{tv, "", "https://torvel.tv:8443/", Start::other, true, Verdict::stay},
        // A bare domain that redirects to its www. host, and one that lands elsewhere.
        NavigationCase{"https://example.co.uk/", "https://www.example.co.uk/",
                       "https://pay.example.co.uk/", Start::newWindow, true,
                       Verdict::serviceWindow},
        NavigationCase{"https://torvel.com/", "https://www.torvel-tv.com/",
                       "https://pay.torvel-tv.com/", Start::newWindow, true,
                       Verdict::serviceWindow},
        NavigationCase{"https://torvel.com/", "http://www.torvel-tv.com/",
                       "http://www.torvel-tv.com/", Start::other, true, Verdict::stayWithBar},
        // Under a public suffix each registrable domain is a site of its own.
        NavigationCase{"https://example.co.uk/", "", "https://other.co.uk/", Start::linkClick, true,
                       Verdict::desktopBrowser},
        NavigationCase{"https://example.co.uk/", "", "https://co.uk/", Start::other, true,
                       Verdict::stayWithBar},
        // IP addresses and localhost are their exact origin: two loopback ports, two sites.
        NavigationCase{loop, "", "http://127.0.0.1:47811/popup", Start::newWindow, true,
                       Verdict::serviceWindow},
        NavigationCase{loop, "", "http://127.0.0.1:47812/", Start::linkClick, true,
                       Verdict::desktopBrowser},
        NavigationCase{loop, "", "http://localhost:47811/", Start::other, true,
                       Verdict::stayWithBar},
        NavigationCase{loop, "http://localhost:47811/", "http://localhost:47811/pay",
                       Start::newWindow, true, Verdict::serviceWindow},
        NavigationCase{"https://[::1]:8443/", "", "https://[::1]:8443/x", Start::other, true,
                       Verdict::stay},
        // Plain http off loopback never joins, even where the home is plain http.
        NavigationCase{loop, "http://192.0.2.1:47811/", "http://192.0.2.1:47811/", Start::other,
                       true, Verdict::stayWithBar},
        // Frames inside a page are left alone, except for what no window may load.
        NavigationCase{tv, "", "https://player.example/embed", Start::linkClick, false,
                       Verdict::stay},
        NavigationCase{tv, "", "https://pay.example/3ds", Start::other, false, Verdict::stay},
        NavigationCase{tv, "", "file:///etc/passwd", Start::other, false, Verdict::refuse},
        // Empty documents are the service's own until they navigate.
        NavigationCase{tv, "", "about:blank", Start::newWindow, true, Verdict::serviceWindow},
        NavigationCase{tv, "", "", Start::newWindow, true, Verdict::serviceWindow},
        NavigationCase{tv, "", "about:blank", Start::other, true, Verdict::stay},
        NavigationCase{tv, "", "blob:https://torvel.tv/0b3c", Start::other, true, Verdict::stay},
        NavigationCase{tv, "", "blob:https://evil.example/0b3c", Start::other, true,
                       Verdict::stayWithBar},
        // Nothing but the web: never local files or other programs.
        NavigationCase{tv, "", "file:///etc/passwd", Start::linkClick, true, Verdict::refuse},
        NavigationCase{tv, "", "javascript:alert(1)", Start::newWindow, true, Verdict::refuse},
        NavigationCase{tv, "", "steam://run/1", Start::linkClick, true, Verdict::refuse},
        NavigationCase{tv, "", "data:text/html,<b>x</b>", Start::newWindow, true, Verdict::refuse},
        NavigationCase{tv, "", "not an address", Start::other, true, Verdict::refuse}));

TEST(WebAddress, OnlyHttpAndHttpsGoToTheDesktopsBrowser) {
  EXPECT_TRUE(isWebAddress("https://example.org/x"));
  EXPECT_TRUE(isWebAddress("http://localhost:1/"));
  for (const char* other : {"file:///home", "mailto:a@b.c", "javascript:void(0)", "data:,x",
                            "ftp://example.org/", "steam://run/1", "about:blank", ""}) {
    EXPECT_FALSE(isWebAddress(other)) << other;
  }
}

TEST(WebAddress, HostIsNamedInAFormThatCannotPassForAnother) {
  EXPECT_EQ(hostOf("https://Pay.Example.org./x"), "pay.example.org");
  // Cyrillic letters that look Latin are shown as what they are.
  EXPECT_EQ(hostOf("https://раy.example/"), "xn--y-7sb1c.example");
  EXPECT_EQ(hostOf("data:,x"), std::nullopt);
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
