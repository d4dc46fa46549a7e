#include "platform/gtk/webkit/page_recovery.h"

#include <webkit/webkit.h>

#include "platform/gtk/report.h"
#include "platform/gtk/webkit/service_window.h"
#include "platform/gtk/webkit/web_policy.h"

namespace torvel::platform::gtk {

namespace {

// A front-end that accepts the connection and then never answers would otherwise leave the
// viewer in front of an empty window for minutes.
constexpr guint loadTimeoutSeconds = 30;

// A page whose process dies this often is not reloaded again: the viewer gets the error page.
constexpr std::size_t crashesBeforeGivingUp = 3;
constexpr gint64 crashWindowMicroseconds = 30 * G_USEC_PER_SEC;

PageRecovery* self(gpointer data) {
  return static_cast<PageRecovery*>(data);
}

}  // namespace

PageRecovery::PageRecovery(ServiceWindow& window, const ServiceScope& scope)
    : WindowPart(window), scope(scope) {
  WebKitWebView* view = window.webView();
  signals.connect(view, "load-changed",
                  G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                    self(data)->onLoadChanged(event);
                  }),
                  this);
  signals.connect(
      view, "load-failed",
      G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error,
                     gpointer data) -> gboolean { return self(data)->onLoadFailed(uri, error); }),
      this);
  signals.connect(view, "load-failed-with-tls-errors",
                  G_CALLBACK(+[](WebKitWebView*, const char* uri, GTlsCertificate*,
                                 GTlsCertificateFlags, gpointer data) -> gboolean {
                    // Never bypassed: the viewer gets an explanation instead of the page.
                    self(data)->tlsFailedAddress = uri ? uri : "";
                    self(data)->showErrorPage(LoadProblem::insecure, self(data)->tlsFailedAddress,
                                              {});
                    return TRUE;
                  }),
                  this);
  signals.connect(view, "web-process-terminated",
                  G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                 gpointer data) { self(data)->onWebProcessGone(reason); }),
                  this);
}

void PageRecovery::onLoadChanged(int event) {
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      loadTimedOut = false;
      loadTimer.after(loadTimeoutSeconds * 1000, [this] {
        if (WebKitWebView* view = window.webView()) {
          loadTimedOut = true;
          webkit_web_view_stop_loading(view);
        }
      });
      break;
    case WEBKIT_LOAD_COMMITTED:
      loadTimer.cancel();
      showingErrorPage = std::exchange(errorPagePending, false);
      break;
    case WEBKIT_LOAD_FINISHED:
      loadTimer.cancel();
      break;
    default:
      break;
  }
}

bool PageRecovery::onLoadFailed(const char* failingUri, const GError* error) {
  const std::string uri = failingUri ? failingUri : "";
  if (loadTimedOut) {
    loadTimedOut = false;
    showErrorPage(LoadProblem::timedOut, uri, {});
    return true;
  }
  if (!tlsFailedAddress.empty() && uri == tlsFailedAddress) {
    // The certificate page is showing already.
    tlsFailedAddress.clear();
    return true;
  }
  if (!isReportableLoadError(error)) {
    return false;
  }
  showErrorPage(classifyLoadError(error), uri, error ? error->message : "");
  return true;
}

void PageRecovery::onWebProcessGone(int reason) {
  WebKitWebView* view = window.webView();
  if (!view) {
    return;
  }
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
    // The program ended it (a frozen page's Reload), and with it every window sharing that
    // process, such as one the page opened: each loads its page again, and none of it is a
    // crash.
    webkit_web_view_reload(view);
    return;
  }
  const gint64 now = g_get_monotonic_time();
  crashes.push_back(now);
  while (!crashes.empty() && now - crashes.front() > crashWindowMicroseconds) {
    crashes.pop_front();
  }
  const bool memory = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT;
  if (crashes.size() >= crashesBeforeGivingUp) {
    report("the page's process %s %zu times within %d s; not reloading",
           memory ? "ran out of memory" : "crashed", crashes.size(),
           static_cast<int>(crashWindowMicroseconds / G_USEC_PER_SEC));
    crashes.clear();
    const char* current = webkit_web_view_get_uri(view);
    showErrorPage(LoadProblem::crashed, current ? current : scope.home(), {});
    return;
  }
  report("the page's process %s; reloading the page", memory ? "ran out of memory" : "crashed");
  // Without this the window stays blank; the profile lives in other processes and survives.
  webkit_web_view_reload(view);
}

void PageRecovery::showErrorPage(LoadProblem problem, const std::string& failingUri,
                                 const std::string& detail) {
  WebKitWebView* view = window.webView();
  if (!view) {
    return;
  }
  failedAddress = isWebAddress(failingUri) ? failingUri : scope.home();
  // Another site's page is named as that site's.
  const std::string site =
      scope.contains(failedAddress) ? "" : hostOf(failedAddress).value_or(failedAddress);
  const std::string html = errorPageHtml(problem, failedAddress, detail, site);
  errorPagePending = true;
  webkit_web_view_load_alternate_html(view, html.c_str(), failingUri.c_str(), nullptr);
}

void PageRecovery::retry() {
  WebKitWebView* view = window.webView();
  if (view && showingErrorPage && !failedAddress.empty()) {
    webkit_web_view_load_uri(view, failedAddress.c_str());
  }
}

}  // namespace torvel::platform::gtk
