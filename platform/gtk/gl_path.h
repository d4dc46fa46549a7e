// Which way the program draws: through OpenGL where it reaches a graphics card, in software
// where OpenGL would only be a software rasteriser. Decided in the program alone, asked once
// where asking costs: the engine module is handed the answer (engine.h) and never asks itself,
// so no probe runs twice and nothing here exists twice in one process.
#pragma once

#include <gtk/gtk.h>

namespace torvel::platform::gtk {

// To be called before GTK starts. Where GTK will draw on an X11 server whose OpenGL is software
// only, keeps GTK from setting OpenGL up at all: it would do so on opening the display, to
// choose its windows' visual, and so map the software rasteriser's tens of megabytes into a
// process that draws without it. It does so through GTK's switch in the environment, which
// restoreGlSwitch() sets back once GTK has started, so that the programs the launcher opens do
// not inherit it. A switch the viewer set keeps its other flags. With OpenGL kept out, it also
// drops the engine's misleading warning of it (below).
void keepSoftwareGlOut();
void restoreGlSwitch();

// Once GTK has started on `display`: where OpenGL on it would be a software rasteriser, GTK
// draws with its cairo renderer, and the engine is kept from probing OpenGL for nothing.
// Set in the environment, read when the first window is drawn and when the engine's module is
// loaded.
void chooseDrawing(GdkDisplay* display);

// Whether the engine draws its pages in software on `display`, the service windows' own
// connection: only where OpenGL would be a software rasteriser and the toolkit has none either.
// Handed to the engine module (engine.h), which never decides it itself.
bool engineDrawsInSoftware(GdkDisplay* display);

}  // namespace torvel::platform::gtk
