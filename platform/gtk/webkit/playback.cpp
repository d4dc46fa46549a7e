#include "platform/gtk/webkit/playback.h"

#include <webkit/webkit.h>

#include "platform/gtk/webkit/engine_faults.h"
#include "platform/gtk/webkit/page_scripts.h"
#include "platform/gtk/webkit/service_window.h"

namespace torvel::platform::gtk {

namespace {

Playback* self(gpointer data) {
  return static_cast<Playback*>(data);
}

}  // namespace

Playback::Playback(ServiceWindow& window) : WindowPart(window) {
  signals.connect(
      window.webView(), "notify::is-playing-audio",
      G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) { self(data)->onAudioChanged(); }),
      this);
  // A service window is only ever hidden when it goes from the viewer: closed, or every
  // window taken off the screen as the application ends. Its page is kept a moment longer
  // to save what it stored, and must not be heard or keep playing meanwhile.
  signals.connect(window.windowUntilDestroyed(), "hide",
                  G_CALLBACK(+[](GtkWidget*, gpointer data) { self(data)->silence(); }), this);
}

Playback::~Playback() {
  letScreenSleep();
}

void Playback::onAudioChanged() {
  WebKitWebView* view = window.webView();
  if (view && webkit_web_view_is_playing_audio(view) && !silenced) {
    keepScreenAwake();
  } else {
    letScreenSleep();
    if (view && engineFaults().pauseKeepsInhibition) {
      endEngineInhibition(view);
    }
  }
}

void Playback::keepScreenAwake() {
  GtkWindow* w = window.windowWhileOpen();
  GtkApplication* app = w ? gtk_window_get_application(w) : nullptr;
  if (inhibition == 0 && app) {
    inhibition = gtk_application_inhibit(app, w, GTK_APPLICATION_INHIBIT_IDLE, "Playing video");
    if (inhibition != 0) {
      // Kept for letting go: a destroyed window no longer names its application.
      inhibitor = GTK_APPLICATION(g_object_ref(app));
    }
  }
}

void Playback::letScreenSleep() {
  if (inhibition == 0) {
    return;
  }
  gtk_application_uninhibit(inhibitor, inhibition);
  g_object_unref(inhibitor);
  inhibitor = nullptr;
  inhibition = 0;
}

void Playback::endEngineInhibition(WebKitWebView* view) {
  // Workaround "pause-inhibition" (engine_faults.cpp): a pause does not have the engine let go
  // of its own wake request; page/wake_request_end.js has it look again.
  runPageScript(view, PageScriptName::wakeRequestEnd);
}

void Playback::silence() {
  if (silenced) {
    return;
  }
  silenced = true;
  letScreenSleep();
  if (WebKitWebView* view = window.webView()) {
    webkit_web_view_set_is_muted(view, TRUE);
    runPageScript(view, PageScriptName::pauseMedia);
  }
}

}  // namespace torvel::platform::gtk
