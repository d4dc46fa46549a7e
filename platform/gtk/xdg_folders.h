// The XDG base-directory variables, made sound before anything reads them: GLib keeps the first
// value it reads for the whole run, and the engine's sandbox binds folders below them.
#pragma once

#include <string>

namespace torvel::platform::gtk {

// A variable that is not an absolute path is ignored, as the XDG base-directory rules say; one
// that names something other than a folder is ignored too, since nothing can be kept below it
// and the engine's sandbox cannot start with it. Each is said on stderr. Returns why the data
// folder cannot hold the profile when XDG_DATA_HOME names something other than a folder, else an
// empty string: the profile is then kept in memory for the run, as for any profile folder that
// cannot be used. Call before the toolkit
// starts, while the process has one thread.
std::string keepXdgFoldersSound();

}  // namespace torvel::platform::gtk
