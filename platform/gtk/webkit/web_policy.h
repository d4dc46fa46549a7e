// Decisions about what a page may open, and the page shown when the front-end cannot be
// reached. Kept free of widgets so they can be tested on their own.
#pragma once

#include <glib.h>

#include <string>
#include <string_view>

namespace torvel::platform::gtk {

// Scheme, host and port agree, with the scheme's default port filled in. Addresses that do
// not parse as hierarchical http(s) addresses have no origin and match nothing.
bool sameOrigin(std::string_view a, std::string_view b);

// http and https: the only addresses handed to the desktop's browser.
bool isWebAddress(std::string_view address);

// What a service window may navigate to: the web, and the engine's own about:, blob: and
// data: documents. Never local files or other programs' schemes.
bool isNavigable(std::string_view address);

enum class LoadProblem { offline, notFound, refused, timedOut, insecure, crashed, other };

LoadProblem classifyLoadError(const GError* error);

// Whether a failed load is worth an error page: cancelled loads and downloads are not.
bool isReportableLoadError(const GError* error);

// A self-contained dark page in Russian and English saying what went wrong, with a Retry
// button that opens `retryAddress` (an http(s) address). `detail` is shown as plain text.
std::string errorPageHtml(LoadProblem problem, std::string_view retryAddress,
                          std::string_view detail);

}  // namespace torvel::platform::gtk
