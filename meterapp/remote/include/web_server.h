// The meter's read-only web server: the welcome page with the live readings
// and the screen, the LXI identification document, the readings as JSON and
// the screen as a PNG. Port 80 (METER_HTTP_PORT off the device), its own
// threads; nothing can be changed over HTTP.
//
//   GET /                     the welcome page
//   GET /lxi/identification   the LXI identification document (text/xml)
//   GET /api/readings         both channels' sensors and readings (JSON)
//   GET /screen.png           the current screen, 1024 x 768 PNG
//
// HEAD is answered like GET without the body; every other method is 405,
// every other path 404, a request with a body or an oversized head 400 (or
// a closed connection). The number of connections is bounded and a client
// that sends nothing is dropped after a time-out.
#pragma once

#include <cstdint>
#include <string>

// Takes a picture of the screen and encodes it as PNG into `png`; false when
// none could be taken in time. The screen belongs to the GTK main loop, so
// the application hands this in; it is called on the server's threads.
using WebScreenPicture = bool (*)(std::string& png);

struct WebServerHooks {
  WebScreenPicture screenPicture = nullptr;  // none: /screen.png answers 503
};

// Starts the server on `port` (0: the system picks one). Returns 0, or -1
// when the port cannot be had (one USER_WARNING; the meter carries on
// without its web page). A running server is stopped first.
int WebServer_start(std::uint16_t port, const WebServerHooks& hooks);
// The port the running server listens on, 0 when none runs.
std::uint16_t WebServer_port();
// Stops the server and waits for its threads.
void WebServer_stop();
