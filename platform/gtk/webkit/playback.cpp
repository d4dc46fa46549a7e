#include "platform/gtk/webkit/playback.h"

#include <webkit/webkit.h>

#include <string>

#include "platform/gtk/webkit/engine_faults.h"
#include "platform/gtk/webkit/page_scripts.h"
#include "platform/gtk/webkit/service_window.h"

namespace torvel::platform::gtk {

namespace {

Playback* self(gpointer data) {
  return static_cast<Playback*>(data);
}

// The program's world cannot see a media element outside the document: nothing of one reaches
// it, nor any event of one. So the service's pages hand each media element over as they play
// it, in the page's own world, before any of the page's scripts has run: as the related target
// of an event the program's world takes first and stops there, so that the page sees nothing
// of it. The program's world keeps them, weakly.
constexpr const char* handOverPlayedMedia = R"js((() => {
  const media = window.HTMLMediaElement && HTMLMediaElement.prototype;
  if (!media) return;
  const play = media.play, apply = Reflect.apply, dispatch = EventTarget.prototype.dispatchEvent;
  const HandOver = MouseEvent;
  media.play = ({play() {
    try {
      apply(dispatch, window, [new HandOver('torvel-media', {relatedTarget: this})]);
    } catch (e) {}
    return apply(play, this, arguments);
  }}).play;
})();)js";

// In the program's world of every page: `torvelMedia(act)` runs `act` once on each media
// element within reach. An element handed over from inside a shadow tree arrives as the tree's
// host, and is found inside it if the tree is open.
constexpr const char* keepMediaWithinReach = R"js((() => {
  const played = [];
  addEventListener('torvel-media', (event) => {
    event.stopImmediatePropagation();
    const node = event.relatedTarget;
    if (!node) return;
    for (let i = played.length - 1; i >= 0; i--) {
      const known = played[i].deref();
      if (!known) played.splice(i, 1);
      else if (known === node) return;
    }
    played.push(new WeakRef(node));
  }, true);
  const each = (act) => {
    const done = new Set();
    const visit = (media) => {
      if (done.has(media)) return;
      done.add(media);
      try { act(media); } catch (e) {}
    };
    const search = (root) => {
      for (const node of root.querySelectorAll('*')) {
        if (node instanceof HTMLMediaElement) {
          visit(node);
        } else if (node instanceof HTMLIFrameElement || node instanceof HTMLFrameElement) {
          try {
            const reach = node.contentWindow && node.contentWindow.torvelMedia;
            if (reach) reach(act);
          } catch (e) {}
        }
        if (node.shadowRoot) search(node.shadowRoot);
      }
    };
    for (const known of played) {
      const node = known.deref();
      if (node instanceof HTMLMediaElement) visit(node);
      else if (node && node.shadowRoot) search(node.shadowRoot);
    }
    search(document);
  };
  Object.defineProperty(globalThis, 'torvelMedia', {value: each});
})();)js";

// Runs `action` on each media element within reach, from the program's own world.
std::string forEachMedia(const char* action) {
  return std::string("if (globalThis.torvelMedia) torvelMedia(") + action + ");";
}

void runInOwnWorld(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      programWorld, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

void reachMedia(PageScripts& scripts) {
  scripts.add({keepMediaWithinReach, ScriptWorld::program, ScriptFrames::all, ScriptSites::every});
  scripts.add({handOverPlayedMedia, ScriptWorld::page, ScriptFrames::all, ScriptSites::service});
}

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
  GtkWindow* w = window.openWindow();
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
  // The engine asks the desktop to stay awake when a video with sound starts, and asks it to
  // let go only when a media element looks again at whether it still needs that, which a pause
  // does not make it do before WebKitGTK 2.54 (measured: the request stayed until the page was
  // closed). A change of the element's loop attribute does; flipped twice, the attribute ends
  // as it was.
  runInOwnWorld(view,
                forEachMedia("(media) => { media.loop = !media.loop; media.loop = !media.loop; }"));
}

void Playback::silence() {
  if (silenced) {
    return;
  }
  silenced = true;
  letScreenSleep();
  if (WebKitWebView* view = window.webView()) {
    webkit_web_view_set_is_muted(view, TRUE);
    runInOwnWorld(view, forEachMedia("(media) => media.pause()"));
  }
}

}  // namespace torvel::platform::gtk
