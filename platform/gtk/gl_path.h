// Which way the program draws: through OpenGL where it reaches a graphics card, in software
// where OpenGL would only be a software rasteriser. Decided in the program alone, asked once
// where asking costs: the engine module is handed the answer (engine.h) and never asks itself,
// so no probe runs twice and nothing here exists twice in one process.
#pragma once

#include <gtk/gtk.h>

namespace torvel::platform::gtk {

// Whether drawing with OpenGL on `display` reaches a graphics card. Without one (a virtual
// machine, a remote desktop, a headless X server or compositor) OpenGL is a software
// rasteriser, which draws the same pictures more slowly, and in more memory, than the
// toolkit's and the engine's own software paths. Answered on X11 and Wayland; elsewhere true.
bool hasHardwareGl(GdkDisplay* display);

// To be called before GTK starts. Where GTK will draw on an X11 server whose OpenGL is software
// only, keeps GTK from setting OpenGL up at all: it would do so on opening the display, to
// choose its windows' visual, and so map the software rasteriser's tens of megabytes into a
// process that draws without it (see hasHardwareGl). Returns true when it did, through GTK's
// switch in the environment, which restoreGlSwitch() sets back once GTK has started, so that the
// programs the launcher opens do not inherit it. A switch the viewer set keeps its other flags.
bool keepSoftwareGlOut();
void restoreGlSwitch();

// With OpenGL kept out, the engine warns, once, that it has no GL to accelerate with. It draws
// in software there in any case, so the warning would only mislead whoever reads the program's
// output: this drops it. It installs the process's one GLib log writer (GLib allows only one),
// and so is called once, from the start-up, after keepSoftwareGlOut() has kept OpenGL out.
// Workaround "gl-disabled-warning" (webkit/engine_faults.cpp).
void dropMisleadingGlWarning();

}  // namespace torvel::platform::gtk
