#pragma once

#include <string>

namespace torvel::platform::gtk {

// Names the common web video and audio formats that no installed GStreamer decoder handles,
// comma-separated; empty when all are covered.
std::string missingDecoders();

}  // namespace torvel::platform::gtk
