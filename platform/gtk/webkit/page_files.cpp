#include "platform/gtk/webkit/page_files.h"

#include <gio/gio.h>

#include <algorithm>
#include <map>

extern "C" {
GResource* torvel_page_get_resource(void);
void torvel_page_register_resource(void);
}

namespace torvel::platform::gtk {

namespace {

constexpr const char* prefix = "/tv/torvel/Launcher/page/";

GResource* pageResource() {
  // Its own prefix keeps it apart from the program's resources in the process's list.
  static GResource* resource = [] {
    torvel_page_register_resource();
    return torvel_page_get_resource();
  }();
  return resource;
}

}  // namespace

std::string_view pageFile(std::string_view name) {
  // Looked up once each and kept: the module stays loaded until the process ends.
  static std::map<std::string, GBytes*, std::less<>> read;
  if (auto it = read.find(name); it != read.end()) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(it->second, &size));
    return {data, size};
  }
  const std::string path = prefix + std::string(name);
  g_autoptr(GError) error = nullptr;
  GBytes* bytes =
      g_resource_lookup_data(pageResource(), path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
  if (!bytes) {
    g_critical("no page file %s: %s", path.c_str(), error->message);
    return {};
  }
  read.emplace(std::string(name), bytes);
  return pageFile(name);
}

std::vector<std::string> pageFileNames() {
  std::vector<std::string> names;
  if (char** children = g_resource_enumerate_children(pageResource(), prefix,
                                                      G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr)) {
    for (char** child = children; *child; ++child) {
      names.emplace_back(*child);
    }
    g_strfreev(children);
  }
  return names;
}

std::string filled(std::string_view text,
                   std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t open = text.find("{{", at);
    const std::size_t close = open == std::string_view::npos ? open : text.find("}}", open + 2);
    if (close == std::string_view::npos) {
      out += text.substr(at);
      break;
    }
    const std::string_view name = text.substr(open + 2, close - open - 2);
    out += text.substr(at, open - at);
    const auto* value =
        std::find_if(values.begin(), values.end(), [&](const auto& v) { return v.first == name; });
    out += value != values.end() ? value->second : text.substr(open, close + 2 - open);
    at = close + 2;
  }
  return out;
}

}  // namespace torvel::platform::gtk
