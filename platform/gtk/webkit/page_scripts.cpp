#include "platform/gtk/webkit/page_scripts.h"

#include <webkit/webkit.h>

#include <algorithm>

#include "platform/gtk/webkit/page_files.h"

namespace torvel::platform::gtk {

namespace {

// A JavaScript string literal of `text`.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u >= 0x7f) {
      // Hosts are in their ASCII form; anything else is written out, never taken as syntax.
      static constexpr char hex[] = "0123456789abcdef";
      out += "\\x";
      out += hex[u >> 4];
      out += hex[u & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The one table of the program's page scripts. Those of the page's own world change how the
// page's players see the engine, and run in every frame of the service's, since players run in
// frames too; those of the program's world watch and act out of the page's reach.
constexpr PageScriptRow table[] = {
    // A video the engine could not play, on the service's pages: the line is about its videos,
    // and the fetch that tells a missing file is the program's, which other sites did not ask
    // for (media_check.cpp).
    {PageScriptName::mediaWatch,
     "media_watch.js",
     ScriptStart::everyDocument,
     ScriptWorld::program,
     ScriptFrames::all,
     ScriptSites::service,
     {},
     "torvelMedia"},
    {PageScriptName::sourceBufferMend,
     "source_buffer_mend.js",
     ScriptStart::everyDocument,
     ScriptWorld::page,
     ScriptFrames::all,
     ScriptSites::service,
     {&EngineFaults::abortForgetsInitSegment, &EngineFaults::newTrackIdFails,
      &EngineFaults::earlySeekHangs}},
    {PageScriptName::earlySeek,
     "early_seek.js",
     ScriptStart::everyDocument,
     ScriptWorld::page,
     ScriptFrames::all,
     ScriptSites::service,
     {&EngineFaults::earlySeekHangs}},
    {PageScriptName::emptyTrack,
     "empty_track.js",
     ScriptStart::everyDocument,
     ScriptWorld::page,
     ScriptFrames::all,
     ScriptSites::service,
     {&EngineFaults::emptyTrackNeverLoads}},
    // Every media element within reach of the program's world, and the service's pages' played
    // ones handed over to it (playback.cpp).
    {PageScriptName::mediaReach, "media_reach.js", ScriptStart::everyDocument, ScriptWorld::program,
     ScriptFrames::all, ScriptSites::every},
    {PageScriptName::mediaHandOver, "media_hand_over.js", ScriptStart::everyDocument,
     ScriptWorld::page, ScriptFrames::all, ScriptSites::service},
    // The links the viewer clicks in the top frame: the engine reports a link click from any
    // frame alike (navigation.cpp).
    {PageScriptName::linkWatch,
     "link_watch.js",
     ScriptStart::everyDocument,
     ScriptWorld::program,
     ScriptFrames::top,
     ScriptSites::every,
     {},
     "torvelLink"},
    // The hand-off's (ServiceWindow::runScriptInEveryWindow): in the page shown then, and kept
    // for the next ones, which a reload would otherwise load without it.
    {PageScriptName::handedOver, nullptr, ScriptStart::everyDocument, ScriptWorld::page,
     ScriptFrames::top, ScriptSites::service},
    {PageScriptName::documentOrigin, "document_origin.js", ScriptStart::onRequest,
     ScriptWorld::program, ScriptFrames::top, ScriptSites::every},
    {PageScriptName::leaveFullscreen, "leave_fullscreen.js", ScriptStart::onRequest,
     ScriptWorld::program, ScriptFrames::top, ScriptSites::every},
    {PageScriptName::pauseMedia, "pause_media.js", ScriptStart::onRequest, ScriptWorld::program,
     ScriptFrames::top, ScriptSites::every},
    {PageScriptName::wakeRequestEnd,
     "wake_request_end.js",
     ScriptStart::onRequest,
     ScriptWorld::program,
     ScriptFrames::top,
     ScriptSites::every,
     {&EngineFaults::pauseKeepsInhibition}},
    // The mini player (mini_player.cpp): the video shown alone, on every site, and the
    // service's pages' requests for it through the web's Picture-in-Picture, which the page's
    // world gets on the service's pages only; the program's world first, to hear the page's
    // from its start.
    {PageScriptName::miniPlayer,
     "mini_player.js",
     ScriptStart::everyDocument,
     ScriptWorld::program,
     ScriptFrames::top,
     ScriptSites::every,
     {},
     "torvelMini"},
    {PageScriptName::pictureInPicture, "picture_in_picture.js", ScriptStart::everyDocument,
     ScriptWorld::page, ScriptFrames::top, ScriptSites::service},
};

constexpr bool inOrder() {
  for (std::size_t i = 0; i < std::size(table); ++i) {
    if (static_cast<std::size_t>(table[i].name) != i) {
      return false;
    }
  }
  return true;
}
static_assert(inOrder(), "the table's rows are in PageScriptName's order");

const PageScriptRow& rowOf(PageScriptName name) {
  return table[static_cast<std::size_t>(name)];
}

bool gateOpen(const PageScriptRow& row, const EngineFaults& faults) {
  if (!row.gate[0]) {
    return true;
  }
  return std::any_of(std::begin(row.gate), std::end(row.gate),
                     [&](auto fault) { return fault && faults.*fault; });
}

PageScript placed(const PageScriptRow& row, std::string source) {
  return {std::move(source), row.world, row.frames, row.sites};
}

}  // namespace

std::span<const PageScriptRow> pageScripts() {
  return table;
}

std::string scriptText(const PageScriptRow& row, const EngineFaults& faults) {
  if (!row.file) {
    return {};
  }
  const std::string_view file = pageFile(row.file);
  if (!row.gate[1]) {
    return std::string(file);
  }
  // Values reach a script only as the arguments of the function its file is, written out as
  // literals, never spliced into its text.
  std::string flags;
  for (auto fault : row.gate) {
    if (fault) {
      flags += std::string(flags.empty() ? "" : ", ") + (faults.*fault ? "true" : "false");
    }
  }
  return "(" + std::string(file) + ")(" + flags + ");";
}

std::string forServiceOnly(const ServiceScope& scope, std::string_view source) {
  // The sites reach the test (page/service_only.js) as the literals of its argument.
  std::string sites = "[";
  for (const ServiceSite& site : scope.sites()) {
    sites += "[" + quoted(site.scheme) + ", " + quoted(site.host) + ", " +
             std::to_string(site.port) + "], ";
  }
  sites += "]";
  return "if ((" + std::string(pageFile("service_only.js")) + ")(" + sites +
         ", String(self.origin))) {\n" + std::string(source) + "\n}";
}

PageScript handedOverScript(std::string_view source) {
  return placed(rowOf(PageScriptName::handedOver), std::string(source));
}

void runPageScript(WebKitWebView* view, PageScriptName name, GCancellable* cancellable,
                   GAsyncReadyCallback done, gpointer data) {
  const PageScriptRow& row = rowOf(name);
  // Every site's: those of the service's alone are run through PageScripts, which knows its
  // sites.
  g_return_if_fail(row.sites == ScriptSites::every && row.file);
  const std::string_view source = pageFile(row.file);
  webkit_web_view_evaluate_javascript(view, source.data(), static_cast<gssize>(source.size()),
                                      row.world == ScriptWorld::program ? programWorld : nullptr,
                                      nullptr, cancellable, done, data);
}

PageScripts::PageScripts(WebKitUserContentManager* content, const ServiceScope& scope)
    : content(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content))), scope(scope) {}

PageScripts::~PageScripts() {
  g_object_unref(content);
}

std::string PageScripts::sourceOf(const PageScript& script) const {
  return script.sites == ScriptSites::service ? forServiceOnly(scope, script.source)
                                              : script.source;
}

WebKitUserScript* PageScripts::userScript(const PageScript& script) const {
  const auto frames = script.frames == ScriptFrames::all ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES
                                                         : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
  const std::string source = sourceOf(script);
  return script.world == ScriptWorld::program
             ? webkit_user_script_new_for_world(source.c_str(), frames,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                programWorld, nullptr, nullptr)
             : webkit_user_script_new(source.c_str(), frames,
                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                      nullptr);
}

void PageScripts::install(const PageScript& script) const {
  WebKitUserScript* added = userScript(script);
  webkit_user_content_manager_add_script(content, added);
  webkit_user_script_unref(added);
}

void PageScripts::add(PageScript script) {
  if (std::find(scripts.begin(), scripts.end(), script) != scripts.end()) {
    return;
  }
  install(script);
  scripts.push_back(std::move(script));
}

void PageScripts::addTable(const EngineFaults& faults, std::span<const ScriptReceiver> receivers) {
  for (const PageScriptRow& row : table) {
    if (row.start != ScriptStart::everyDocument || !row.file || !gateOpen(row, faults)) {
      continue;
    }
    if (row.posts) {
      const auto receiver = std::find_if(receivers.begin(), receivers.end(), [&](const auto& r) {
        return g_strcmp0(r.name, row.posts) == 0;
      });
      g_return_if_fail(receiver != receivers.end());
      const std::string signal = std::string("script-message-received::") + row.posts;
      g_signal_connect_data(content, signal.c_str(), receiver->received, receiver->data,
                            receiver->destroy, GConnectFlags{});
      webkit_user_content_manager_register_script_message_handler(content, row.posts, programWorld);
    }
    add(placed(row, scriptText(row, faults)));
  }
}

void PageScripts::scopeChanged() {
  // All of them again, in the order they came: a script may count on one before it.
  webkit_user_content_manager_remove_all_scripts(content);
  for (const PageScript& script : scripts) {
    install(script);
  }
}

void PageScripts::runNow(WebKitWebView* view, const PageScript& script) const {
  const std::string source = sourceOf(script);
  webkit_web_view_evaluate_javascript(view, source.c_str(), static_cast<gssize>(source.size()),
                                      script.world == ScriptWorld::program ? programWorld : nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

}  // namespace torvel::platform::gtk
