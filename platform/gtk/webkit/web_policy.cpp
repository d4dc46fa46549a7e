#include "platform/gtk/webkit/web_policy.h"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <iterator>
#include <optional>

#include "loopback_hosts.h"
#include "platform/gtk/webkit/dark.h"
#include "platform/gtk/webkit/page_files.h"
#include "platform/gtk/webkit/two_languages.h"

namespace torvel::platform::gtk {

namespace {

struct Origin {
  std::string scheme;
  std::string host;
  int port;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> originOf(std::string_view address) {
  g_autoptr(GUri) uri = g_uri_parse(std::string(address).c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) {
    return std::nullopt;
  }
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  if (!scheme || !host || !*host) {
    return std::nullopt;
  }
  g_autofree char* lowerScheme = g_ascii_strdown(scheme, -1);
  g_autofree char* lowerHost = g_ascii_strdown(host, -1);
  int port = g_uri_get_port(uri);
  const std::string s = lowerScheme;
  if (s != "http" && s != "https") {
    return std::nullopt;
  }
  if (port < 0) {
    port = s == "https" ? 443 : 80;
  }
  std::string h = lowerHost;
  // "torvel.tv." is the same host as "torvel.tv".
  if (h.size() > 1 && h.back() == '.') {
    h.pop_back();
  }
  return Origin{s, h, port};
}

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
  return out;
}

bool isLoopbackHost(const std::string& host) {
  return std::find(std::begin(loopbackHosts), std::end(loopbackHosts), host) !=
         std::end(loopbackHosts);
}

// The scheme and registrable domain, or, without one, the exact origin; nothing for addresses
// no site of the service can have.
std::optional<ServiceSite> siteOf(std::string_view address) {
  auto origin = originOf(address);
  if (!origin || (origin->scheme == "http" && !isLoopbackHost(origin->host))) {
    return std::nullopt;
  }
  if (const char* base = soup_tld_get_base_domain(origin->host.c_str(), nullptr)) {
    return ServiceSite{origin->scheme, base, -1};
  }
  return ServiceSite{origin->scheme, std::move(origin->host), origin->port};
}

std::string escapeHtml(std::string_view text) {
  g_autofree char* escaped = g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
  return escaped;
}

// `service`: whether the page that failed is the service's; another site's is named as a site,
// never as the service.
TwoLanguages wordingFor(LoadProblem problem, bool service) {
  switch (problem) {
    case LoadProblem::offline:
      return {
          "Нет подключения к сети. Проверьте интернет — страница откроется сама, как только "
          "сеть появится.",
          "No network connection. Check your internet connection; the page opens by itself "
          "as soon as the network is back."};
    case LoadProblem::notFound:
      return service
                 ? TwoLanguages{"Адрес сервиса не найден. Возможно, нет подключения к интернету.",
                                "The service's address could not be found. The internet "
                                "connection may be down."}
                 : TwoLanguages{"Адрес сайта не найден. Возможно, нет подключения к интернету.",
                                "The site's address could not be found. The internet connection "
                                "may be down."};
    case LoadProblem::refused:
      return service
                 ? TwoLanguages{"Сервис не принимает подключение. Попробуйте ещё раз через минуту.",
                                "The service refused the connection. Try again in a minute."}
                 : TwoLanguages{"Сайт не принимает подключение. Попробуйте ещё раз через минуту.",
                                "The site refused the connection. Try again in a minute."};
    case LoadProblem::timedOut:
      return service ? TwoLanguages{"Сервис слишком долго не отвечает.",
                                    "The service took too long to answer."}
                     : TwoLanguages{"Сайт слишком долго не отвечает.",
                                    "The site took too long to answer."};
    case LoadProblem::insecure:
      return service ? TwoLanguages{"Подключение не защищено: сертификат сервиса недействителен. "
                               "Страница не будет открыта.",
                               "The connection is not secure: the service's certificate is not "
                               "valid, so the page will not be opened."}
                     : TwoLanguages{"Подключение не защищено: сертификат сайта недействителен. "
                               "Страница не будет открыта.",
                               "The connection is not secure: the site's certificate is not "
                               "valid, so the page will not be opened."};
    case LoadProblem::crashed:
      return {"Страница перестала работать и не восстановилась после нескольких попыток.",
              "The page stopped working and did not recover after several attempts."};
    case LoadProblem::other:
      break;
  }
  return {"Не удалось загрузить страницу.", "The page could not be loaded."};
}

}  // namespace

bool isWebAddress(std::string_view address) {
  return originOf(address).has_value();
}

std::optional<std::string> hostOf(std::string_view address) {
  auto origin = originOf(address);
  return origin ? std::optional(std::move(origin->host)) : std::nullopt;
}

bool sendsInTheClear(std::string_view from, std::string_view target) {
  const auto page = originOf(from);
  const auto destination = originOf(target);
  return page && destination && page->scheme == "https" && destination->scheme == "http";
}

bool isEmptyDocument(std::string_view address) {
  std::string a = lowered(address.substr(0, address.find_first_of("?#")));
  return a.empty() || a == "about:blank" || a == "about:srcdoc";
}

bool isNavigable(std::string_view address) {
  if (isWebAddress(address)) {
    return true;
  }
  g_autofree char* scheme = g_uri_parse_scheme(std::string(address).c_str());
  if (!scheme) {
    return false;
  }
  const std::string s = scheme;
  return s == "about" || s == "blob" || s == "data";
}

ServiceScope::ServiceScope(std::string_view home) : homeAddress(home) {
  if (auto site = siteOf(home)) {
    serviceSites.push_back(std::move(*site));
  }
}

bool ServiceScope::addLanding(std::string_view address) {
  const auto home = originOf(homeAddress);
  const auto landing = originOf(address);
  if (!home || !landing || landing->scheme != home->scheme) {
    return false;
  }
  auto site = siteOf(address);
  if (!site || contains(address)) {
    return false;
  }
  serviceSites.push_back(std::move(*site));
  return true;
}

bool ServiceScope::contains(std::string_view address) const {
  // A blob: address names the origin that made it.
  if (lowered(address.substr(0, 5)) == "blob:") {
    address.remove_prefix(5);
  }
  const auto site = siteOf(address);
  return site && std::find(serviceSites.begin(), serviceSites.end(), *site) != serviceSites.end();
}

NavigationVerdict decideNavigation(const ServiceScope& scope, std::string_view target,
                                   NavigationStart start, std::string_view shown) {
  if (start == NavigationStart::newWindow) {
    if (isEmptyDocument(target) || scope.contains(target)) {
      return NavigationVerdict::serviceWindow;
    }
    return isWebAddress(target) ? NavigationVerdict::desktopBrowser : NavigationVerdict::refuse;
  }
  if (!isNavigable(target)) {
    return NavigationVerdict::refuse;
  }
  if (start == NavigationStart::linkInPage && isWebAddress(target) && !scope.contains(target)) {
    const auto site = siteOf(target);
    const bool withinShownSite = site && !scope.contains(shown) && site == siteOf(shown);
    return withinShownSite ? NavigationVerdict::stay : NavigationVerdict::desktopBrowser;
  }
  return NavigationVerdict::stay;
}

LoadProblem classifyLoadError(const GError* error) {
  if (!error) {
    return LoadProblem::other;
  }
  if (error->domain == G_RESOLVER_ERROR) {
    return LoadProblem::notFound;
  }
  if (error->domain == G_TLS_ERROR) {
    return LoadProblem::insecure;
  }
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CONNECTION_REFUSED:
        return LoadProblem::refused;
      case G_IO_ERROR_TIMED_OUT:
        return LoadProblem::timedOut;
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_HOST_UNREACHABLE:
        return LoadProblem::offline;
      default:
        break;
    }
  }
  return LoadProblem::other;
}

bool isReportableLoadError(const GError* error) {
  if (!error) {
    return false;
  }
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    return false;
  }
  // A response the engine hands to a download instead of showing it.
  if (g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    return false;
  }
  return error->domain != WEBKIT_MEDIA_ERROR;
}

std::string errorPageHtml(LoadProblem problem, std::string_view retryAddress,
                          std::string_view detail, std::string_view site) {
  const TwoLanguages words = wordingFor(problem, site.empty());
  // Every value is quoted for HTML here; the template's own markup is the file's.
  const std::string detailLine =
      detail.empty() ? "" : "<p class=\"detail\">" + escapeHtml(detail) + "</p>\n";
  const std::string name = site.empty() ? "TORVEL" : escapeHtml(site);
  return filled(inDarkColours(pageFile("error.html")),
                {{"name", name},
                 {"russian", escapeHtml(words.russian)},
                 {"english", escapeHtml(words.english)},
                 {"detail", detailLine},
                 {"retryLabel", escapeHtml(oneLine({"Повторить", "Retry"}))},
                 {"retry", escapeHtml(retryAddress)}});
}

}  // namespace torvel::platform::gtk
