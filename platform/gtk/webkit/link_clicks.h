// The viewer's latest link click in the top frame of a page. The engine reports a navigation a
// link click starts as one from any frame alike; the program's own script (page/link_watch.js)
// tells a click in the page itself from one in a frame inside it.
#pragma once

#include <glib.h>

#include <string>
#include <string_view>

#include "platform/gtk/webkit/page_scripts.h"

namespace torvel::platform::gtk {

class LinkClicks {
 public:
  LinkClicks() = default;
  LinkClicks(const LinkClicks&) = delete;
  LinkClicks& operator=(const LinkClicks&) = delete;

  // What takes the script's reports: the address of each link the viewer clicks, or presses
  // Enter on, in the top frame of every page, the service's or another site's. Installed with
  // the page scripts, into a content manager this outlives.
  ScriptReceiver receiver();
  // Whether the viewer has just clicked a link to `address`: the navigation being decided is
  // that click's. Each click answers once.
  bool take(std::string_view address);

 private:
  struct Click {
    std::string address;
    gint64 time = 0;
  };
  Click last;
};

}  // namespace torvel::platform::gtk
