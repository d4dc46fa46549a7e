// What each part of a service window has: the window it belongs to, and signal handlers and
// event controllers that go when the part goes.
#pragma once

#include <gtk/gtk.h>

#include <list>

#include "platform/gtk/glib_handles.h"

namespace torvel::platform::gtk {

class ServiceWindow;

// Event controllers a part adds to a widget, whose actions point at the part: taken off the
// widget when the part goes, unless the widget went first and took them with it.
class AddedControllers {
 public:
  AddedControllers() = default;
  ~AddedControllers() {
    for (GWeakRef& ref : added) {
      if (gpointer controller = g_weak_ref_get(&ref)) {
        if (GtkWidget* widget = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller))) {
          gtk_widget_remove_controller(widget, GTK_EVENT_CONTROLLER(controller));
        }
        g_object_unref(controller);
      }
      g_weak_ref_clear(&ref);
    }
  }
  AddedControllers(const AddedControllers&) = delete;
  AddedControllers& operator=(const AddedControllers&) = delete;

  void add(GtkWidget* widget, GtkEventController* controller) {
    g_weak_ref_init(&added.emplace_back(), controller);
    gtk_widget_add_controller(widget, controller);
  }

 private:
  std::list<GWeakRef> added;  // a GWeakRef must stay where it was initialised
};

class WindowPart {
 protected:
  explicit WindowPart(ServiceWindow& window) : window(window) {}

  ServiceWindow& window;
  SignalConnections signals;
  AddedControllers controllers;
};

}  // namespace torvel::platform::gtk
