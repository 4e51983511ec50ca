// The picture of the meter's screen for the web server: drawn from the main
// window on the GTK main loop (the only thread that may touch widgets) and
// encoded as PNG on the caller's thread, so the main loop is held only for
// the drawing.
#pragma once

#include <string>

// Draws the main window into a 1024 x 768 picture and encodes it as PNG.
// Waits at most a second for the main loop; false when it did not answer or
// there is no window yet.
bool ScreenPicture_takePng(std::string& png);
