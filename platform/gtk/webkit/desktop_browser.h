// Handing an address to the desktop's browser, where the viewer sees pages that are not the
// service's.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace torvel::platform::gtk {

// Opens `address` in the desktop's default browser, launched as from `display`. Only web
// addresses (http and https): a page must not be able to start whatever handles other schemes.
// A failure is reported, not returned.
void openInDesktopBrowser(GdkDisplay* display, const std::string& address);

}  // namespace torvel::platform::gtk
