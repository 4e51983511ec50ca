// How a computer on the network reaches the meter: the web page and the VISA
// resource strings, as the About dialog, the web page and the DNS-SD
// announcements all list them. The servers themselves live in the remote
// layer; this record only knows which of them run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Set by start-up once the VXI-11 server (and its portmapper) runs; until
// then neither the announcements nor the address lists mention it.
void LanServices_setVxi11Running(bool running);
bool LanServices_vxi11Running();

// The ports the web server and the SCPI TCP server listen on, set by
// start-up once they run (0: that server does not run). Until then the
// device's ports (METER_HTTP_PORT, METER_SCPI_PORT) are assumed.
void LanServices_setPorts(std::uint16_t httpPort, std::uint16_t scpiPort);

struct LanAddresses {
  std::string webPage;                     // "http://host/" (":port" when not 80); empty without web server
  std::vector<std::string> visaResources;  // "TCPIP::host::inst0::INSTR" (with VXI-11), "TCPIP::host::5025::SOCKET"
};

// The addresses by which the meter is reached at `host` (its IP address or
// name).
LanAddresses LanServices_addresses(std::string_view host);
