// DNS-SD (mDNS) announcements of the meter as a LAN instrument, through the
// device's Avahi daemon: `_lxi._tcp` and `_http._tcp` on the web server's
// port, `_scpi-raw._tcp` on the SCPI port and, while the VXI-11 server runs,
// `_vxi-11._tcp` on the portmapper's port, each with the LXI TXT records
// (txtvers, Manufacturer, Model, SerialNumber, FirmwareVersion).
//
// The daemon is a service of the system, not of the meter. Without it the
// meter carries on unannounced (one USER_WARNING) and announces itself as
// soon as the daemon appears; when the daemon restarts, the services are
// announced again. A name already taken on the network becomes "Name (2)",
// "Name (3)", ...
#pragma once

#include <cstdint>
#include <string>

struct DnsSdAnnouncement {
  std::string name;  // the instance name: model and serial number
  std::string manufacturer;
  std::string model;
  std::string serial;
  std::string firmware;
  std::uint16_t httpPort = 80;    // 0: no web server, no _lxi._tcp and _http._tcp
  std::uint16_t scpiPort = 5025;  // 0: no _scpi-raw._tcp
  bool vxi11 = false;             // _vxi-11._tcp on vxi11Port
  std::uint16_t vxi11Port = 111;
};

// The instance name of a meter: "<model> <serial>".
std::string DnsSd_instanceName(const std::string& model, const std::string& serial);
// The n-th name for a base name taken on the network: n = 1 is the name
// itself, then "Name (2)", "Name (3)", ... (at most 63 bytes, cut at a
// character boundary before the suffix).
std::string DnsSd_alternativeName(const std::string& base, int n);

// Starts announcing (replacing a running announcement). Returns 0; -1 only
// when the announcer itself cannot be set up (no memory, no thread).
int DnsSd_start(const DnsSdAnnouncement& announcement);
// Withdraws every announcement and stops (power-off).
void DnsSd_stop();
