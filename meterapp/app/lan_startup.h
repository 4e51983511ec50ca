// The meter as a LAN instrument beside the SCPI servers: the web server and
// the DNS-SD announcements, started together once the remote interfaces run.
#pragma once

// Starts the web server on its port (80, METER_HTTP_PORT off the device)
// with the screen picture of the main loop, then announces the services
// that run. The VXI-11 server, when it runs, is started (and
// LanServices_setVxi11Running set) before this.
void LanStartup_start();
// Withdraws the announcements (power-off).
void LanStartup_withdraw();
