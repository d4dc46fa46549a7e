// What a service window does when its page's process stops answering: a page that spins its
// main thread freezes the window's picture and takes no input, with nothing the viewer could do
// about it but close the window. After a while the window says so, in Russian and English, and
// offers to wait or to reload.
#pragma once

#include <gtk/gtk.h>

#include "platform/gtk/webkit/window_part.h"

namespace torvel::platform::gtk {

class FrozenPage : WindowPart {
 public:
  // The window's child must be an overlay: the notice goes over everything in it.
  explicit FrozenPage(ServiceWindow& window);
  ~FrozenPage();
  FrozenPage(const FrozenPage&) = delete;
  FrozenPage& operator=(const FrozenPage&) = delete;

  // Whether the engine has found that the page's process does not answer. It finds out only
  // when it waits for an answer: input, a resize, a navigation.
  bool frozen() const;
  // Ends the page's process, which a reload alone would wait behind, and loads the page again.
  void reload();

 private:
  void onResponsiveChanged();
  void showNotice();
  void hideNotice();
  void wait();

  Timer patience;
  GtkWidget* notice = nullptr;
  GtkWidget* reloadButton = nullptr;
};

}  // namespace torvel::platform::gtk
