// Where the program's scripts run in the pages: in which script world, in which frames and on
// which sites. Every script the program runs in the pages is a file in page/ and a row of one
// table, `pageScripts()` (page_scripts.cpp), with where it runs and the engine fault, if any,
// that it works around; PageScripts installs the table's rows and runs the rest when asked.
// The pages and frames of other sites keep the engine's own behaviour.
#pragma once

#include <gio/gio.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gtk/webkit/engine_faults.h"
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

// The rows of the table, in its order.
enum class PageScriptName {
  mediaWatch,
  sourceBufferMend,
  earlySeek,
  emptyTrack,
  mediaReach,
  mediaHandOver,
  linkWatch,
  handedOver,
  documentOrigin,
  leaveFullscreen,
  pauseMedia,
  wakeRequestEnd,
  miniPlayer,
  pictureInPicture,
};

enum class ScriptStart {
  // At the start of every document, ahead of the page's own scripts, from the first view on.
  everyDocument,
  // In the document one view shows, when the program asks.
  onRequest,
};

struct PageScriptRow {
  PageScriptName name;
  // Its file in page/; none for the hand-off's script, whose source comes with it
  // (ServiceWindow::runScriptInEveryWindow).
  const char* file;
  ScriptStart start;
  ScriptWorld world;
  ScriptFrames frames;
  ScriptSites sites;
  // The engine faults (engine_faults.h) it works around: it runs where one of them is found,
  // and, where none is named, everywhere. A file that names more than one is a function,
  // called with whether each is found.
  EngineFault gate[3] = {nullptr, nullptr, nullptr};
  // The message handler, in the program's world, that the script posts to.
  const char* posts = nullptr;
};

std::span<const PageScriptRow> pageScripts();

// What the program does with what a script posts to its handler `name`: `received`, connected
// to the content manager's "script-message-received::<name>" with `data`, which `destroy` frees
// when the manager goes.
struct ScriptReceiver {
  const char* name;
  GCallback received;
  gpointer data;
  GClosureNotify destroy = nullptr;
};

// The script of `row`, where `faults` are found, as the engine is given it (before
// PageScripts keeps it to the sites it names); empty for the hand-off's, which comes with its
// own.
std::string scriptText(const PageScriptRow& row, const EngineFaults& faults);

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

  // Installs, in the table's order, each row that starts with every document and whose faults
  // `faults` has; what one posts goes to the receiver of its handler's name.
  void addTable(const EngineFaults& faults, std::span<const ScriptReceiver> receivers);
  // Runs `script` at the start of every document of the frames it names, from the next one
  // on, ahead of the page's own scripts; a script added already is not added twice.
  void add(PageScript script);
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

// The hand-off's script `source`, placed as the table's row for it says.
PageScript handedOverScript(std::string_view source);

// Runs the table's script `name`, one asked for on request on every site, in the document `view`
// shows; `done`, if given, gets its answer (webkit_web_view_evaluate_javascript_finish), unless
// `cancellable` is cancelled first.
void runPageScript(WebKitWebView* view, PageScriptName name, GCancellable* cancellable = nullptr,
                   GAsyncReadyCallback done = nullptr, gpointer data = nullptr);

}  // namespace torvel::platform::gtk
