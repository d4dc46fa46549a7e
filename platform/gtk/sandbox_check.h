// Whether the browser engine's sandbox can start on this machine.
#pragma once

#include <string>

namespace torvel::platform::gtk {

// The engine runs every page in a sandbox built from Linux namespaces, and aborts the whole
// program when it cannot build one. Tries the same kind of namespaces in a throw-away child
// process; returns an empty string when they can be made, else what failed and how to allow
// it.
std::string sandboxProblem();

}  // namespace torvel::platform::gtk
