// What the web server answers, worked out without any socket: the snapshot of
// the readings, the readings as JSON, the LXI identification document and
// the welcome page. Pure functions over plain records, apart from
// WebContent_takeSnapshot and WebContent_networkOfMeter, which read the live
// records.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "configuration.h"
#include "lan_services.h"
#include "sensor_data.h"

struct WebMeter {
  std::string model;
  std::string serial;
  std::string firmware;
};

struct WebNetwork {
  std::string hostname;
  std::string address;  // IPv4, dotted; empty when the interface has none
  std::string netmask;
  std::string mac;
  std::string gateway;
  bool dhcp = true;
};

struct WebChannel {
  int port = sensorPort_None;  // sensorPort_None: no sensor on the channel
  SensorStatus status = notReady;
  std::string model;
  std::string serial;
  SENSOR_MEASUREMENTS reading;
  SENSOR_CONFIGS configs;
  bool fresh = false;
  std::uint32_t age_ms = 0;  // since the last complete reading (when there was one)
};

struct WebSnapshot {
  bool powerIsdBm = false;
  rfMatchType_t matchType = rfMatch_VSWR;
  bool showForward = true;
  bool showReflected = true;
  bool showMatch = true;
  bool pulseMode = false;
  std::array<WebChannel, 2> channels;
};

// Reads the channels' sensors and the display settings now.
WebSnapshot WebContent_takeSnapshot();
// The meter's identity and firmware text.
WebMeter WebContent_meter();
// The live addresses of "eth0" and the host name.
WebNetwork WebContent_networkOfMeter();

// "Serial1", "Serial2", "USB1", "USB2" (the names the screen uses), "None".
const char* WebContent_portName(int port);

// The body of /api/readings.
std::string WebContent_readingsJson(const WebMeter& meter, const WebSnapshot& snapshot);
// The body of /lxi/identification.
std::string WebContent_identificationXml(const WebMeter& meter, const WebNetwork& network,
                                         const LanAddresses& addresses);
// The body of "/".
std::string WebContent_welcomePage(const WebMeter& meter, const WebNetwork& network, const LanAddresses& addresses);

// Escapes for the three languages the answers are written in.
std::string WebContent_jsonString(std::string_view text);  // with the quotes
std::string WebContent_xmlText(std::string_view text);     // also good for HTML text and attributes
// A number for JSON: shortest round-trip text of a float, "null" for NaN and infinities.
std::string WebContent_jsonNumber(float value);
