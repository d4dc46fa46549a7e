// Where the program's scripts run in the pages: in which script world, in which frames and on
// which sites. Every script the program adds to the pages' documents goes through here, so that
// this is the one place that decides; the pages and frames of other sites keep the engine's own
// behaviour. What runs once in the program's own world, where no page reaches (the bar's
// question, pausing on close, leaving fullscreen), is asked there directly.
#pragma once

#include <glib-object.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/gtk/webkit/web_policy.h"

typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitUserScript WebKitUserScript;
typedef struct _WebKitWebView WebKitWebView;

namespace torvel::platform::gtk {

// The script world of the program's own scripts: the pages cannot reach into it, nor replace
// what its scripts call, nor answer for it.
inline constexpr const char* programWorld = "torvel";

enum class ScriptWorld {
  // The page's own: for what must change how the page's scripts see the engine.
  page,
  // The program's: to watch and to act, out of the page's reach.
  program,
};

enum class ScriptFrames { top, all };

enum class ScriptSites {
  every,
  // The service's pages and frames only, judged by each document's own origin.
  service,
};

struct PageScript {
  std::string source;
  ScriptWorld world;
  ScriptFrames frames;
  ScriptSites sites;
  bool operator==(const PageScript&) const = default;
};

// A script of the service's site's only, as a statement that runs `source` only in a document
// whose origin is one of `scope`'s sites.
std::string forServiceOnly(const ServiceScope& scope, std::string_view source);

class PageScripts {
 public:
  // `scope` outlives this; its sites may grow (scopeChanged()).
  PageScripts(WebKitUserContentManager* content, const ServiceScope& scope);
  ~PageScripts();
  PageScripts(const PageScripts&) = delete;
  PageScripts& operator=(const PageScripts&) = delete;

  // Runs `script` at the start of every document of the frames it names, from the next one
  // on, ahead of the page's own scripts; a script added already is not added twice.
  void add(PageScript script);
  // Like add(), for a script of the program's world that posts to
  // window.webkit.messageHandlers[name]: what it posts reaches `received`, connected to the
  // manager's "script-message-received::<name>" with `data`, which `destroy` frees when the
  // manager goes.
  void watch(const char* name, PageScript script, GCallback received, gpointer data,
             GClosureNotify destroy = nullptr);
  // The service's sites have changed: the scripts of its pages follow, from the next document.
  void scopeChanged();
  // Runs `script` now in the document `view` shows, if its sites include that document; the
  // frames it names are not reached.
  void runNow(WebKitWebView* view, const PageScript& script) const;

 private:
  WebKitUserScript* userScript(const PageScript& script) const;
  void install(const PageScript& script) const;
  std::string sourceOf(const PageScript& script) const;

  WebKitUserContentManager* content;
  const ServiceScope& scope;
  std::vector<PageScript> scripts;
};

}  // namespace torvel::platform::gtk
