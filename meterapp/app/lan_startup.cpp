/*
 * Starts the web server with the screen picture hook, records the web and SCPI ports for the LAN
 * service lists, and announces the meter over DNS-SD with its model, serial, firmware and ports. A
 * port of 0 marks a service that does not run, as when WebServer_start returns nonzero.
 */
#include "lan_startup.h"

#include "dnssd.h"
#include "lan_services.h"
#include "meter_identity.h"
#include "platform.h"
#include "scpi_remote.h"
#include "screen_picture.h"
#include "text_field.h"
#include "vxi11_server.h"
#include "web_server.h"

namespace {

constexpr const char* kManufacturer = "TALVEK";

}  // namespace

void LanStartup_start() {
  WebServerHooks hooks;
  hooks.screenPicture = ScreenPicture_takePng;
  const bool web = WebServer_start(Platform_httpPort(), hooks) == 0;
  LanServices_setPorts(web ? WebServer_port() : 0, scpiTcpServer_port());

  const MeterIdentity& identity = MeterIdentity_get();
  std::array<char, 128> firmware{};
  getFwVersion(firmware);
  DnsSdAnnouncement a;
  a.model = identity.model.data();
  a.serial = identity.serial.data();
  a.name = DnsSd_instanceName(a.model, a.serial);
  a.manufacturer = kManufacturer;
  a.firmware = firmware.data();
  a.httpPort = web ? WebServer_port() : 0;
  a.scpiPort = scpiTcpServer_port();
  a.vxi11 = LanServices_vxi11Running();
  // Clients find the core channel through the portmapper: the meter's own,
  // or the system's it registered with.
  const Vxi11ServerPorts vxi11 = Vxi11Server_ports();
  // A portmapper port of 0 from the VXI-11 server means it runs none of its own, so the system
  // portmapper's port is announced instead.
  a.vxi11Port = vxi11.portmapper != 0 ? vxi11.portmapper : Platform_vxi11PortmapPort();
  DnsSd_start(a);
}

void LanStartup_withdraw() { DnsSd_stop(); }
