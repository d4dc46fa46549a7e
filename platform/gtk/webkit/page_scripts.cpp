#include "platform/gtk/webkit/page_scripts.h"

#include <webkit/webkit.h>

#include <algorithm>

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

}  // namespace

std::string forServiceOnly(const ServiceScope& scope, std::string_view source) {
  // The same judgement as ServiceScope::contains(), made in the page on the document's origin
  // (scheme://host[:port], or "null" when opaque), as the engine serialises it. Made as the
  // document starts, before any of the page's scripts could have changed what it calls.
  std::string sites = "[";
  for (const ServiceSite& site : scope.sites()) {
    sites += "[" + quoted(site.scheme) + ", " + quoted(site.host) + ", " +
             std::to_string(site.port) + "], ";
  }
  sites += "]";
  return R"js(if (((origin) => {
  const parts = /^([a-z][a-z0-9+.-]*):\/\/(\[[0-9a-f:.]+\]|[^\/:\[\]]+)(?::(\d+))?$/.exec(origin);
  if (!parts) return false;
  const scheme = parts[1];
  const host = parts[2].replace(/^\[|\]$/g, '').replace(/\.$/, '');
  const port = parts[3] ? Number(parts[3]) : scheme === 'https' ? 443 : scheme === 'http' ? 80 : -1;
  for (const [s, h, p] of )js" +
         sites + R"js() {
    if (s === scheme && (p < 0 ? host === h || host.endsWith('.' + h) : host === h && port === p))
      return true;
  }
  return false;
})(String(self.origin))) {
)js" + std::string(source) +
         "\n}";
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

void PageScripts::watch(const char* name, PageScript script, GCallback received, gpointer data,
                        GClosureNotify destroy) {
  const std::string signal = std::string("script-message-received::") + name;
  g_signal_connect_data(content, signal.c_str(), received, data, destroy, GConnectFlags{});
  webkit_user_content_manager_register_script_message_handler(content, name, programWorld);
  script.world = ScriptWorld::program;
  add(std::move(script));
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
