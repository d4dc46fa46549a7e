// Decisions about what a page may open, and the page shown when the front-end cannot be
// reached. Kept free of widgets so they can be tested on their own.
#pragma once

#include <glib.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvel::platform::gtk {

// http and https: the only addresses handed to the desktop's browser.
bool isWebAddress(std::string_view address);

// The host of a web address as the engine spells it (internationalised names in their ASCII
// form, which cannot pass for another name), or nothing.
std::optional<std::string> hostOf(std::string_view address);

// Whether a form on the page at `from` would go to `target` unencrypted although the page came
// over a secure connection: what the viewer typed there, a password say, would cross the
// network readable, while everything the page showed said it was safe.
bool sendsInTheClear(std::string_view from, std::string_view target);

// What a service window may navigate to: the web, and the engine's own about:, blob: and
// data: documents. Never local files or other programs' schemes.
bool isNavigable(std::string_view address);

// The documents the engine makes empty (about:blank, about:srcdoc), which hold whatever their
// maker puts in them: their address says nothing of whose they are, their origin does.
bool isEmptyDocument(std::string_view address);

// One of the service's sites: a scheme and a registrable domain (every host under it, on any
// port), or, for a host without one (an IP address, localhost), that host and port exactly.
struct ServiceSite {
  std::string scheme;
  std::string host;
  // The one port; -1 for a registrable domain.
  int port = -1;
  bool operator==(const ServiceSite&) const = default;
};

// The pages that are the service's own: those of the front-end's site, and of the site where
// its first load ended after redirects (a bare domain that sends viewers on to its www. host,
// say). A site is a scheme and a registrable domain, as the public suffix list libsoup ships
// says, so www.torvel.tv and pay.torvel.tv are one site and two shops under co.uk are two.
// An address with no registrable domain (an IP address, localhost, a suffix itself) is a site
// of its own exact origin. Plain http belongs to the service only on loopback, for test
// builds. An origin ("https://pay.torvel.tv") is judged as an address; an opaque one ("null")
// and an empty document's address are nobody's.
class ServiceScope {
 public:
  explicit ServiceScope(std::string_view home);

  // The front-end address: where the viewer goes back to.
  const std::string& home() const { return homeAddress; }
  // Where the first load of the front-end ended. Only an address of the home's own scheme
  // joins: a redirect to plain http must not make insecure pages the service's. Returns whether
  // the service has a site more.
  bool addLanding(std::string_view address);
  // Whether an address, or a document's origin, is the service's.
  bool contains(std::string_view address) const;
  const std::vector<ServiceSite>& sites() const { return serviceSites; }

 private:
  std::string homeAddress;
  std::vector<ServiceSite> serviceSites;
};

// How a navigation began, as far as the decision cares.
enum class NavigationStart {
  // The viewer clicked a link in the page itself, or pressed Enter on one: not in a frame
  // inside the page, whose links are the page's business.
  linkInPage,
  // A new window: window.open(), target=_blank, or a link opened with the middle button or
  // Ctrl.
  newWindow,
  // Anything else: a script, a form, a server's redirect, back and forward, a reload, and
  // anything in a frame inside the page.
  other,
};

enum class NavigationVerdict {
  // Shown in the window; under the bar that names it, when it is another site's.
  stay,
  serviceWindow,
  // Handed to the desktop's browser, where the viewer sees its address; the window stays on
  // its page.
  desktopBrowser,
  refuse,
};

// A link the viewer clicks to leave the service opens in the desktop's browser, as they expect
// of a link to another site; on another site's page (a sign-in provider's, say), its links
// within that site stay, for the flow to go on under the same name on the bar. What the viewer
// did not ask for by a click (a provider's redirect, a form post) stays, because those flows
// need the window, but not disguised: the bar names the site. Frames inside a page are the
// page's business. `shown` is the address of the page the window shows.
NavigationVerdict decideNavigation(const ServiceScope& scope, std::string_view target,
                                   NavigationStart start, std::string_view shown = {});

enum class LoadProblem { offline, notFound, refused, timedOut, insecure, crashed, other };

LoadProblem classifyLoadError(const GError* error);

// Whether a failed load is worth an error page: cancelled loads and downloads are not.
bool isReportableLoadError(const GError* error);

// A self-contained dark page in Russian and English saying what went wrong, with a Retry
// button that opens `retryAddress` (an http(s) address). `detail` is shown as plain text.
// `site` names another site whose page failed, empty for the service's: the page says which
// could not be opened, and never blames the service for another site.
std::string errorPageHtml(LoadProblem problem, std::string_view retryAddress,
                          std::string_view detail, std::string_view site = {});

}  // namespace torvel::platform::gtk
