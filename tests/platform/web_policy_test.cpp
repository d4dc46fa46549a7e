#include "platform/gtk/webkit/web_policy.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <jsc/jsc.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <memory>

#include "platform/gtk/webkit/page_scripts.h"

namespace torvel::platform::gtk {
namespace {

using Start = NavigationStart;
using Verdict = NavigationVerdict;

constexpr const char* tv = "https://torvel.tv/";
constexpr const char* loop = "http://127.0.0.1:47811/";

// Whose an address is: the service's, or another site's (shown under the bar).
struct ScopeCase {
  const char* home;
  // Where the home's first load ended, or nothing.
  const char* landing;
  const char* address;
  bool service;
};

void PrintTo(const ScopeCase& c, std::ostream* os) {
  *os << c.home << " landed '" << c.landing << "': " << c.address;
}

ServiceScope scopeOf(const char* home, const char* landing) {
  ServiceScope scope(home);
  if (*landing) {
    scope.addLanding(landing);
  }
  return scope;
}

class ScopeTest : public ::testing::TestWithParam<ScopeCase> {};

TEST_P(ScopeTest, TellsTheServicesPagesFromOtherSites) {
  const ScopeCase& c = GetParam();
  EXPECT_EQ(scopeOf(c.home, c.landing).contains(c.address), c.service);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, ScopeTest,
    ::testing::Values(
        // The service's own site, whatever its host, path, port or letter case.
        ScopeCase{tv, "", "https://torvel.tv/pay?x=1#top", true},
        ScopeCase{tv, "", "https://TORVEL.tv:443/a", true},
        ScopeCase{tv, "", "https://pay.torvel.tv./", true},
        ScopeCase{tv, "", "https://torvel.tv:8443/", true},
        ScopeCase{tv, "", "https://id.example.org/login", false},
        ScopeCase{tv, "", "https://torvel.tv.evil.example/", false},
        ScopeCase{tv, "", "https://eviltorvel.tv/", false},
        // Credentials before the host do not make another host the service.
        ScopeCase{tv, "", "https://torvel.tv@evil.example/", false},
        // Plain http is not the service outside loopback.
        ScopeCase{tv, "", "http://torvel.tv/", false},
        // A bare domain that redirects to its www. host, and one that lands elsewhere; a
        // landing on plain http does not join.
        ScopeCase{"https://example.co.uk/", "https://www.example.co.uk/",
                  "https://pay.example.co.uk/", true},
        ScopeCase{"https://torvel.com/", "https://www.torvel-tv.com/", "https://pay.torvel-tv.com/",
                  true},
        ScopeCase{"https://torvel.com/", "https://www.torvel-tv.com/", "https://torvel.com/", true},
        ScopeCase{"https://torvel.com/", "http://www.torvel-tv.com/", "http://www.torvel-tv.com/",
                  false},
        // Under a public suffix each registrable domain is a site of its own.
        ScopeCase{"https://example.co.uk/", "", "https://other.co.uk/", false},
        ScopeCase{"https://example.co.uk/", "", "https://co.uk/", false},
        // IP addresses and localhost are their exact origin: two loopback ports, two sites.
        ScopeCase{loop, "", "http://127.0.0.1:47811/popup", true},
        ScopeCase{loop, "", "http://127.0.0.1:47812/", false},
        ScopeCase{loop, "", "http://localhost:47811/", false},
        ScopeCase{loop, "http://localhost:47811/", "http://localhost:47811/pay", true},
        ScopeCase{"https://[::1]:8443/", "", "https://[::1]:8443/x", true},
        ScopeCase{"https://[::1]:8443/", "", "https://[::1]/x", false},
        // Plain http off loopback never joins, even where the home is plain http.
        ScopeCase{loop, "http://192.0.2.1:47811/", "http://192.0.2.1:47811/", false},
        // A blob: address names the origin that made it.
        ScopeCase{tv, "", "blob:https://torvel.tv/0b3c", true},
        ScopeCase{tv, "", "blob:https://evil.example/0b3c", false},
        // An empty document's address says nothing of whose it is (its origin does), nor does
        // a data: address; an opaque origin is nobody's.
        ScopeCase{tv, "", "about:blank", false}, ScopeCase{tv, "", "about:srcdoc", false},
        ScopeCase{tv, "", "", false}, ScopeCase{tv, "", "data:text/html,<b>x</b>", false},
        ScopeCase{tv, "", "null", false},
        // Origins, as a page states its own.
        ScopeCase{tv, "", "https://pay.torvel.tv", true},
        ScopeCase{tv, "", "https://evil.example", false},
        ScopeCase{loop, "", "http://127.0.0.1:47811", true},
        ScopeCase{loop, "", "http://127.0.0.1:47812", false}));

// The origin a page at `address` has, as the engine serialises it: scheme://host[:port], the
// port only where it is not the scheme's own; a blob: address's is its maker's.
std::string originOf(std::string address) {
  if (address.rfind("blob:", 0) == 0) {
    address.erase(0, 5);
  }
  std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(
      g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr), g_uri_unref);
  if (!uri || !g_uri_get_host(uri.get())) {
    return "null";
  }
  const std::string scheme = g_uri_get_scheme(uri.get());
  std::string host = g_uri_get_host(uri.get());
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
  if (host.find(':') != std::string::npos) {
    host = "[" + host + "]";
  }
  const int port = g_uri_get_port(uri.get());
  const bool own =
      port < 0 || (scheme == "https" && port == 443) || (scheme == "http" && port == 80);
  return scheme + "://" + host + (own ? "" : ":" + std::to_string(port));
}

// The test a page makes of its own origin, for the scripts that are the service's alone, agrees
// with the program's: run here in JavaScriptCore, on the origin each address has.
TEST_P(ScopeTest, PagesJudgeTheirOriginAsTheProgramDoes) {
  const ScopeCase& c = GetParam();
  const std::string address = c.address;
  if (address.find("://") == std::string::npos && address != "null") {
    GTEST_SKIP() << "no origin of its own";
  }
  const ServiceScope scope = scopeOf(c.home, c.landing);
  const std::string origin = originOf(address);
  std::unique_ptr<JSCContext, decltype(&g_object_unref)> js(jsc_context_new(), g_object_unref);
  const std::string source = "var self = {origin: \"" + origin + "\"}; var ran = false;\n" +
                             forServiceOnly(scope, "ran = true;") + "\nran";
  std::unique_ptr<JSCValue, decltype(&g_object_unref)> ran(
      jsc_context_evaluate(js.get(), source.c_str(), -1), g_object_unref);
  std::unique_ptr<JSCException, decltype(&g_object_unref)> error(
      jsc_context_get_exception(js.get()), [](gpointer e) {
        if (e) {
          g_object_unref(e);
        }
      });
  ASSERT_FALSE(error) << jsc_exception_get_message(error.get());
  EXPECT_EQ(jsc_value_to_boolean(ran.get()), scope.contains(origin)) << origin;
  EXPECT_EQ(jsc_value_to_boolean(ran.get()), c.service) << origin;
}

struct NavigationCase {
  const char* target;
  Start start;
  Verdict verdict;
  // The page shown when the navigation starts.
  const char* shown = tv;
  const char* home = tv;
};

void PrintTo(const NavigationCase& c, std::ostream* os) {
  *os << c.shown << " -> " << c.target << " start " << static_cast<int>(c.start);
}

class NavigationTest : public ::testing::TestWithParam<NavigationCase> {};

TEST_P(NavigationTest, FollowsTheServicesScope) {
  const NavigationCase& c = GetParam();
  EXPECT_EQ(decideNavigation(ServiceScope(c.home), c.target, c.start, c.shown), c.verdict);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, NavigationTest,
    ::testing::Values(
        // The service's own pages stay, in the window or in a new one.
        NavigationCase{"https://pay.torvel.tv/", Start::linkInPage, Verdict::stay},
        NavigationCase{"https://torvel.tv/a", Start::other, Verdict::stay},
        NavigationCase{"https://pay.torvel.tv/", Start::newWindow, Verdict::serviceWindow},
        NavigationCase{loop, Start::newWindow, Verdict::serviceWindow, loop, loop},
        // Another site: a click leaves for the desktop's browser, a redirect or script stays
        // (under the bar), a new window goes to the browser.
        NavigationCase{"https://example.org/", Start::linkInPage, Verdict::desktopBrowser},
        NavigationCase{"https://id.example.org/login", Start::other, Verdict::stay},
        NavigationCase{"https://example.org/", Start::newWindow, Verdict::desktopBrowser},
        NavigationCase{"http://127.0.0.1:47812/", Start::linkInPage, Verdict::desktopBrowser, loop,
                       loop},
        // On a provider's page, its own links keep the flow in the window, under its name;
        // a link to a third site leaves, and so does one from the service to the provider.
        NavigationCase{"https://www.example.org/forgot", Start::linkInPage, Verdict::stay,
                       "https://id.example.org/login"},
        NavigationCase{"https://example.net/help", Start::linkInPage, Verdict::desktopBrowser,
                       "https://id.example.org/login"},
        NavigationCase{"https://torvel.tv/account", Start::linkInPage, Verdict::stay,
                       "https://id.example.org/login"},
        // Frames inside a page are left alone, except for what no window may load.
        NavigationCase{"https://player.example/embed", Start::other, Verdict::stay},
        NavigationCase{"file:///etc/passwd", Start::other, Verdict::refuse},
        // A new empty window is a window of the program's, whoever fills it: the bar is decided
        // by its document's origin. Empty and blob: documents stay.
        NavigationCase{"about:blank", Start::newWindow, Verdict::serviceWindow},
        NavigationCase{"", Start::newWindow, Verdict::serviceWindow},
        NavigationCase{"about:blank", Start::linkInPage, Verdict::stay},
        NavigationCase{"blob:https://evil.example/0b3c", Start::other, Verdict::stay},
        // Nothing but the web: never local files or other programs.
        NavigationCase{"file:///etc/passwd", Start::linkInPage, Verdict::refuse},
        NavigationCase{"javascript:alert(1)", Start::newWindow, Verdict::refuse},
        NavigationCase{"steam://run/1", Start::linkInPage, Verdict::refuse},
        NavigationCase{"data:text/html,<b>x</b>", Start::newWindow, Verdict::refuse},
        NavigationCase{"not an address", Start::other, Verdict::refuse}));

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

TEST(WebAddress, AFormFromASecurePageSentInTheClearIsCaught) {
  struct Case {
    const char* from;
    const char* target;
    bool inTheClear;
  };
  for (const auto& [from, target, inTheClear] : {
           Case{"https://pay.example/card", "http://pay.example/charge", true},
           Case{"HTTPS://pay.example/card", "HTTP://other.example/", true},
           Case{"https://pay.example/card", "https://pay.example/charge", false},
           // Nothing was promised over plain http.
           Case{"http://pay.example/card", "http://pay.example/charge", false},
           Case{"https://pay.example/card", "javascript:void(0)", false},
           Case{"about:blank", "http://pay.example/", false},
       }) {
    EXPECT_EQ(sendsInTheClear(from, target), inTheClear) << from << " -> " << target;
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

// Another site's page that fails is that site's: named, and its certificate or address the
// site's, never the service's.
TEST(ErrorPage, NamesAnotherSiteNotTheService) {
  for (LoadProblem problem : {LoadProblem::notFound, LoadProblem::refused, LoadProblem::timedOut,
                              LoadProblem::insecure}) {
    const std::string html =
        errorPageHtml(problem, "https://pay.example/checkout", "", "pay.example");
    EXPECT_NE(html.find("Не удаётся открыть pay.example"), std::string::npos);
    EXPECT_NE(html.find("Can't open pay.example"), std::string::npos);
    for (const char* service : {"TORVEL</h", "сервис", "service"}) {
      EXPECT_EQ(html.find(service), std::string::npos) << static_cast<int>(problem) << service;
    }
  }
  const std::string named = errorPageHtml(LoadProblem::other, "https://x/", "", "<b>x</b>");
  EXPECT_EQ(named.find("<b>"), std::string::npos);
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
