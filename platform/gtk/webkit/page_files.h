// The engine module's own files, in platform/gtk/webkit/page/ and compiled into the module
// (page.gresource.xml): the scripts the program runs in pages (registered from the table in
// page_scripts.cpp), the service windows' style sheet and the error page.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace torvel::platform::gtk {

// page/<name>'s text, as compiled in, for as long as the process runs; empty, with a critical
// logged, for a name that is not there.
std::string_view pageFile(std::string_view name);

// The names of every file compiled in.
std::vector<std::string> pageFileNames();

// `text` with each "{{name}}" of `values` replaced by its value, in one pass: what a value holds
// is never read for placeholders, so it stays the text it is. The caller quotes each value for
// where it goes (HTML's escapes, say); a placeholder without a value is left as it is.
std::string filled(std::string_view text,
                   std::initializer_list<std::pair<std::string_view, std::string_view>> values);

}  // namespace torvel::platform::gtk
