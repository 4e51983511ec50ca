// The web server's answers as text. The page carries its own script and
// style: the meter is often on a bench network without the internet, so
// nothing may be fetched from anywhere but the meter.
#include "web_content.h"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>

#include "meter_identity.h"
#include "network.h"
#include "scpi_record.h"
#include "sensor_manager.h"
#include "simple_timer.h"

namespace {

// The network interface whose address, netmask, MAC address, gateway and configured method
// WebContent_networkOfMeter reports.
constexpr const char* kInterface = "eth0";
constexpr const char* kDescription = "RF power meter";

// Reads a fixed-size character field that may lack a terminator. It stops at the first NUL or at
// size, whichever comes first. For example, "AB\0xx" with size 5 gives "AB", and five non-NUL
// bytes give all five.
std::string textOf(const char* field, std::size_t size) {
  std::size_t n = 0;
  while (n < size && field[n] != '\0') ++n;
  return std::string(field, n);
}

// Takes the length from the array's type, so a caller cannot pass a size that disagrees with the
// buffer.
template <std::size_t N>
std::string textOf(const std::array<char, N>& field) {
  return textOf(field.data(), N);
}

// Gathers one port's state into a WebChannel. An invalid port returns the default-constructed
// value without calling any sensor handler. A reading counts as fresh only when the sensor is
// ready and the measurement itself is fresh. With readingSequence 0 no reading has arrived yet, so
// age is 0; otherwise, for example, now 5000 and readingTime_ms 4200 give 800.
WebChannel channelOf(int port, std::uint32_t now) {
  WebChannel c;
  if (!SensorPort_isValid(port)) return c;
  c.port = port;
  c.status = sensorPortHandler_getSensorStatus(port).status;
  const SENSOR_INFORMATION_DATA info = sensorPortHandler_getSensorInformation(port);
  c.model = textOf(info.sensorIdentity.sensorModel);
  c.serial = textOf(info.serialNumber);
  c.reading = sensorPortHandler_getSensorMeasurements(port);
  c.configs = sensorPortHandler_getSensorConfigs(port);
  c.fresh = c.status == isReady && SensorMeasurements_isFresh(c.reading, now);
  c.age_ms = c.reading.readingSequence == 0 ? 0 : now - c.reading.readingTime_ms;
  return c;
}

// The port is tested before the status, so a channel without a sensor reads "none" whatever status
// it holds. Any status other than ready or fatal error shows as "connecting".
const char* statusName(const WebChannel& c) {
  if (c.port == sensorPort_None) return "none";
  switch (c.status) {
    case isReady:
      return "ready";
    case hasFatalError:
      return "error";
    case notReady:
    default:
      return "connecting";
  }
}

// These strings must match the values the page script compares against ("RL", "RHO"). Any other
// type, unknown ones included, is reported and drawn as VSWR.
const char* matchName(rfMatchType_t type) {
  switch (type) {
    case rfMatch_RL:
      return "RL";
    case rfMatch_RflCoeff:
      return "RHO";
    case rfMatch_VSWR:
    default:
      return "VSWR";
  }
}

// Writes one JSON object straight into a shared string. The constructor emits '{' and the
// destructor emits '}', so a nested object closes exactly when its scope ends. This is why callers
// open a block for each nested object: it must close before the parent writes its next key.
// Copying is deleted so no object can write a second '}'.
class JsonObject {
 public:
  explicit JsonObject(std::string& out) : out_(out) { out_.push_back('{'); }
  ~JsonObject() { out_.push_back('}'); }
  JsonObject(const JsonObject&) = delete;
  JsonObject& operator=(const JsonObject&) = delete;
  // Writes a comma before every key except the first, then the quoted name and a colon. It returns
  // the buffer so a caller can append a raw value, such as '[' to start an array.
  std::string& key(std::string_view name) {
    if (!first_) out_.push_back(',');
    first_ = false;
    out_ += WebContent_jsonString(name);
    out_.push_back(':');
    return out_;
  }
  void text(std::string_view name, std::string_view value) { key(name) += WebContent_jsonString(value); }
  void number(std::string_view name, float value) { key(name) += WebContent_jsonNumber(value); }
  void integer(std::string_view name, std::uint64_t value) { key(name) += std::to_string(value); }
  void boolean(std::string_view name, bool value) { key(name) += value ? "true" : "false"; }
  void null(std::string_view name) { key(name) += "null"; }

 private:
  std::string& out_;
  bool first_ = true;
};

// Writes name:{value,unit,fresh}. Because r is destroyed when this returns, its '}' lands before
// the parent writes anything else. A non-finite value becomes null through WebContent_jsonNumber.
void reading(JsonObject& parent, std::string& out, std::string_view name, float value, std::string_view unit,
             bool fresh) {
  parent.key(name);
  JsonObject r(out);
  r.number("value", value);
  r.text("unit", unit);
  r.boolean("fresh", fresh);
}

// The per-state layout is used only when the sensor both supports triggered gates and has that
// model selected. Otherwise a single "gate" object with mean, max and min is written and the
// function returns early. In the states array, configs.pulseStates is read with the same index as
// the measurement states.
void pulseJson(JsonObject& parent, std::string& out, const WebChannel& c) {
  parent.key("pulse");
  JsonObject p(out);
  const SENSOR_MEASUREMENTS& m = c.reading;
  const bool states = c.configs.bSupportsTriggeredGates && c.configs.bModelIsTriggeredGates;
  p.text("model", states ? "triggered gates" : "pulse gate");
  reading(p, out, "period", m.prdVal, "s", c.fresh);
  reading(p, out, "width", m.widthVal, "s", c.fresh);
  reading(p, out, "prf", m.prfVal, "Hz", c.fresh);
  reading(p, out, "duty_cycle", m.dutyCycleVal, "%", c.fresh);
  if (!states) {
    p.key("gate");
    JsonObject g(out);
    reading(g, out, "mean", m.gateMean, "W", c.fresh);
    reading(g, out, "max", m.gateMax, "W", c.fresh);
    reading(g, out, "min", m.gateMin, "W", c.fresh);
    return;
  }
  // The array brackets and the separating commas are written by hand. Each state's object closes
  // at the end of its loop pass, so the comma for the next state follows that '}'.
  p.key("states").push_back('[');
  for (std::size_t i = 0; i < m.pulseStates.size(); ++i) {
    if (i > 0) out.push_back(',');
    JsonObject s(out);
    // States are numbered from 1; the page labels them "State 1", "State 2", and so on.
    s.integer("state", i + 1);
    s.boolean("enabled", c.configs.pulseStates[i].bEnabled);
    reading(s, out, "mean", m.pulseStates[i].mean, "W", c.fresh);
    reading(s, out, "max", m.pulseStates[i].max, "W", c.fresh);
    reading(s, out, "min", m.pulseStates[i].min, "W", c.fresh);
  }
  out.push_back(']');
}

// Writes one element of the channels array. The page tests c.sensor === null to show "No sensor".
// For an absent sensor, age_ms and sequence are left out entirely, and sensor, readings and pulse
// are written as null.
void channelJson(std::string& out, int number, const WebChannel& c, bool pulseMode) {
  JsonObject ch(out);
  ch.integer("channel", static_cast<std::uint64_t>(number));
  ch.text("status", statusName(c));
  if (c.port == sensorPort_None) {
    ch.null("sensor");
    ch.boolean("fresh", false);
    ch.null("readings");
    ch.null("pulse");
    return;
  }
  {
    ch.key("sensor");
    JsonObject s(out);
    s.text("model", c.model);
    s.text("serial", c.serial);
    s.text("port", WebContent_portName(c.port));
    s.text("type", SensorPort_isUsb(c.port) ? "CW & Pulse" : "CW");
  }
  ch.boolean("fresh", c.fresh);
  // age_ms is null until the first reading arrives, so the page can tell "never read" apart from
  // "read just now".
  if (c.reading.readingSequence == 0) {
    ch.null("age_ms");
  } else {
    ch.integer("age_ms", c.age_ms);
  }
  ch.integer("sequence", c.reading.readingSequence);
  {
    ch.key("readings");
    JsonObject r(out);
    reading(r, out, "forward", c.reading.fwdPwrVal, "W", c.fresh);
    reading(r, out, "reflected", c.reading.rflPwrVal, "W", c.fresh);
    reading(r, out, "frequency", c.reading.freqVal, "Hz", c.fresh);
    reading(r, out, "temperature", c.reading.temperatureVal, "Cel", c.fresh);
  }
  // Pulse data is sent only in pulse mode and only for a USB port, the only kind the sensor type
  // calls "CW & Pulse". The page draws pulse rows whenever pulse is not null, and otherwise falls
  // back to the match row.
  if (pulseMode && SensorPort_isUsb(c.port)) {
    pulseJson(ch, out, c);
  } else {
    ch.null("pulse");
  }
}

// Escapes the element's text but not its name; every name passed here is a literal.
std::string element(std::string_view name, std::string_view text) {
  return "<" + std::string(name) + ">" + WebContent_xmlText(text) + "</" + std::string(name) + ">";
}

// The value is inserted as HTML without escaping, so callers escape it themselves unless it is
// fixed markup such as the links.
std::string row(std::string_view label, std::string_view htmlValue) {
  return "<tr><th>" + std::string(label) + "</th><td>" + std::string(htmlValue) + "</td></tr>\n";
}

// The page. Its script polls /api/readings a few times a second and swaps in
// a new /screen.png about once a second; both keep the previous state while
// a request is still on its way, so a slow network never piles requests up.
constexpr const char* kPageHead = R"HTML(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>@TITLE@</title>
<style>
body { font-family: "DejaVu Sans", Arial, sans-serif; margin: 0; background: #f4f3ef; color: #1c1c1c; }
header { background: #000; color: #fff; padding: 12px 20px; display: flex; align-items: baseline; gap: 16px; }
header h1 { margin: 0; font-size: 22px; }
header span { color: #ffd766; }
main { display: flex; flex-wrap: wrap; gap: 20px; padding: 20px; }
section { background: #fff; border: 1px solid #d6d3ca; border-radius: 6px; padding: 14px 18px; }
h2 { font-size: 16px; margin: 0 0 10px 0; }
#readings { flex: 1 1 420px; }
#screen { flex: 0 1 540px; }
#screen img { width: 512px; height: 384px; background: #000; display: block; }
.channel { border-top: 1px solid #e4e1d8; padding: 8px 0; }
.channel h3 { margin: 0 0 6px 0; font-size: 15px; }
.sensor { color: #555; font-size: 13px; }
table.values td.v { font-family: "DejaVu Sans Mono", monospace; font-size: 26px; text-align: right; min-width: 180px; }
table.values td.u { font-size: 16px; padding-left: 8px; color: #444; }
table.values th { text-align: left; font-weight: normal; color: #666; padding-right: 14px; }
.stale td.v { color: #999; }
table.info th { text-align: left; font-weight: normal; color: #666; padding-right: 14px; vertical-align: top; }
table.info td { font-family: "DejaVu Sans Mono", monospace; }
#status { font-size: 12px; color: #777; }
</style>
</head>
<body>
)HTML";

constexpr const char* kPageScript = R"HTML(<script>
"use strict";
const DASHES = "----";
function powerText(w, dBm) {
  if (w === null) return [DASHES, dBm ? "dBm" : "W"];
  if (dBm) {
    const d = w > 0 ? 10 * Math.log10(w / 1e-3) : -60;
    return [Math.max(d, -60).toFixed(2), "dBm"];
  }
  const [f, u] = wattStep(w);
  return [(w / f).toPrecision(4), u];
}
function wattStep(w) {
  const steps = [[1e3, "kW"], [1, "W"], [1e-3, "mW"], [1e-6, "\u00b5W"], [1e-9, "nW"]];
  if (w === 0) return [1, "W"];
  for (const s of steps) if (Math.abs(w) >= s[0]) return s;
  return steps[steps.length - 1];
}
// A gate's or state's mean, maximum and minimum in one unit, the mean's, as
// the screen shows them.
function powerGroup(values, dBm) {
  if (dBm || values[0] === null) return values.map(v => powerText(v, dBm));
  const [f, u] = wattStep(values[0]);
  const digits = Math.max(0, 3 - Math.floor(Math.log10(Math.max(Math.abs(values[0] / f), 1))));
  return values.map(v => [v === null ? DASHES : (v / f).toFixed(digits), u]);
}
function rho(f, r) {
  f = Math.max(f, 0); r = Math.max(r, 0);
  if (r >= f) return 1;
  return Math.min(Math.max(Math.sqrt(r / f), 0), 1);
}
function matchText(f, r, type) {
  if (f === null || r === null) return [DASHES, type === "RL" ? "dB" : ""];
  const p = rho(f, r);
  if (type === "RL") return [(p <= 0.00001 ? -99.99 : 20 * Math.log10(p)).toFixed(2), "dB"];
  if (type === "RHO") return [p.toFixed(3), ""];
  return [(p >= 0.99 ? 199 : (1 + p) / (1 - p)).toFixed(2), ""];
}
function timeText(s) {
  if (s === null) return [DASHES, "s"];
  const steps = [[1, "s"], [1e-3, "ms"], [1e-6, "\u00b5s"], [1e-9, "ns"]];
  for (const [f, u] of steps) if (Math.abs(s) >= f || f === 1e-9) return [(s / f).toPrecision(4), u];
}
function freqText(h) {
  if (h === null) return [DASHES, "Hz"];
  const steps = [[1e9, "GHz"], [1e6, "MHz"], [1e3, "kHz"], [1, "Hz"]];
  for (const [f, u] of steps) if (Math.abs(h) >= f || f === 1) return [(h / f).toPrecision(5), u];
}
function val(r) { return r && r.fresh && r.value !== null ? r.value : null; }
function tr(label, pair) {
  const row = document.createElement("tr");
  const th = document.createElement("th"); th.textContent = label;
  const v = document.createElement("td"); v.className = "v"; v.textContent = pair[0];
  const u = document.createElement("td"); u.className = "u"; u.textContent = pair[1];
  row.append(th, v, u);
  return row;
}
function channelView(c, d) {
  const box = document.createElement("div");
  box.className = "channel" + (c.fresh ? "" : " stale");
  box.id = "channel" + c.channel;
  const h = document.createElement("h3");
  h.textContent = "Channel " + c.channel;
  const s = document.createElement("div");
  s.className = "sensor";
  box.append(h, s);
  if (c.sensor === null) { s.textContent = "No sensor"; return box; }
  s.textContent = (c.sensor.model || c.sensor.type) + " \u00b7 serial " + (c.sensor.serial || "-") +
                  " \u00b7 port " + c.sensor.port + (c.status === "ready" ? "" : " \u00b7 " + c.status);
  const t = document.createElement("table");
  t.className = "values";
  const rd = c.readings;
  const dBm = d.power === "dBm";
  if (d.forward) t.append(tr("Forward", powerText(val(rd.forward), dBm)));
  if (d.reflected) t.append(tr("Reflected", powerText(val(rd.reflected), dBm)));
  if (c.pulse) {
    const p = c.pulse;
    t.append(tr("Period", timeText(val(p.period))), tr("PRF", freqText(val(p.prf))),
             tr("Width", timeText(val(p.width))),
             tr("Duty cycle", [val(p.duty_cycle) === null ? DASHES : val(p.duty_cycle).toFixed(2), "%"]),
             tr("Frequency", freqText(val(rd.frequency))));
    const groups = p.gate ? [["Gate", p.gate]] : p.states.filter(st => st.enabled).map(st => ["State " + st.state, st]);
    for (const [name, g] of groups) {
      const [mean, max, min] = powerGroup([val(g.mean), val(g.max), val(g.min)], dBm);
      t.append(tr(name + " mean", mean), tr(name + " max", max), tr(name + " min", min));
    }
  } else if (d.match) {
    t.append(tr(d.match_type === "RL" ? "RL" : d.match_type === "RHO" ? "RHO" : "VSWR",
                matchText(val(rd.forward), val(rd.reflected), d.match_type)));
  }
  box.append(t);
  return box;
}
let readingsBusy = false;
async function pollReadings() {
  if (readingsBusy) return;
  readingsBusy = true;
  try {
    const r = await fetch("/api/readings", {cache: "no-store"});
    const j = await r.json();
    const list = document.getElementById("channels");
    list.replaceChildren(...j.channels.map(c => channelView(c, j.display)));
    document.getElementById("status").textContent = "Updated " + new Date().toLocaleTimeString();
  } catch (e) {
    document.getElementById("status").textContent = "The meter does not answer";
  } finally {
    readingsBusy = false;
  }
}
let screenBusy = false;
// The next picture is fetched and decoded off screen and then takes the old
// one's place, so the picture never blinks while the new one decodes.
async function pollScreen() {
  if (screenBusy) return;
  screenBusy = true;
  try {
    const r = await fetch("/screen.png", {cache: "no-store"});
    if (!r.ok) return;
    const next = new Image(512, 384);
    next.src = URL.createObjectURL(await r.blob());
    await next.decode();
    next.id = "screenImage";
    next.alt = "The meter's screen";
    const old = document.getElementById("screenImage");
    old.replaceWith(next);
    if (old.src.startsWith("blob:")) URL.revokeObjectURL(old.src);
  } catch (e) {
    // The next turn tries again.
  } finally {
    screenBusy = false;
  }
}
pollReadings();
pollScreen();
setInterval(pollReadings, 250);
setInterval(pollScreen, 1000);
</script>
)HTML";

}  // namespace

const char* WebContent_portName(int port) {
  // The page names an absent or unknown port plainly.
  return SensorPort_isValid(port) ? SensorPort_name(port) : "None";
}

// Reads the display settings and active ports once. A single timestamp is shared by both channels,
// so their ages and freshness are judged against the same moment. Channel i+1 reports active port
// i.
WebSnapshot WebContent_takeSnapshot() {
  WebSnapshot s;
  s.powerIsdBm = configuration_getPowerUnitsIsdBm();
  s.matchType = configuration_getMatchMeasurementType();
  s.showForward = configuration_getDisplayFowardPower();
  s.showReflected = configuration_getDisplayReflectedPower();
  s.showMatch = configuration_getDisplayMatch();
  s.pulseMode = configuration_getPulseMode();
  const std::array<int, 2> ports = SensorManager_getActivePorts();
  const std::uint32_t now = getTime_ms();
  for (std::size_t i = 0; i < s.channels.size(); ++i) s.channels[i] = channelOf(ports[i], now);
  return s;
}

// The firmware buffer starts zeroed, so textOf finds a terminator even when getFwVersion writes
// fewer bytes than the buffer holds.
WebMeter WebContent_meter() {
  const MeterIdentity& identity = MeterIdentity_get();
  std::array<char, 128> firmware{};
  getFwVersion(firmware);
  return {textOf(identity.model), textOf(identity.serial), textOf(firmware)};
}

// The gethostname call is given one byte less than the buffer, so the last byte stays zero from
// the initialisation. If the call fails, the hostname stays empty.
WebNetwork WebContent_networkOfMeter() {
  WebNetwork n;
  std::array<char, 256> host{};
  if (::gethostname(host.data(), host.size() - 1) == 0) n.hostname = textOf(host);
  n.address = get_ip_address(kInterface);
  n.netmask = get_netmask(kInterface);
  n.mac = get_mac_address(kInterface);
  n.gateway = get_gateway(kInterface);
  int method = 0;
  IpText address{};
  IpText netmask{};
  IpText gateway{};
  // dhcp is set only when the interface configuration can be read; it is then true for any method
  // other than 1. The address, netmask and gateway filled in here are not used.
  if (get_conf_inet(kInterface, method, address, netmask, gateway) == 0) n.dhcp = method != 1;
  return n;
}

std::string WebContent_jsonString(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    // The cast to unsigned keeps bytes at or above 0x80 out of the c < 0x20 test. They pass
    // through unchanged, so UTF-8 text stays UTF-8.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          std::array<char, 8> code{};
          std::snprintf(code.data(), code.size(), "\\u%04x", c);
          out += code.data();
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

// Escapes the five characters special in XML text and attributes. Every other byte below 0x20
// except newline and tab is dropped, carriage return included. Bytes at or above 0x80 are kept.
std::string WebContent_xmlText(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        // Control characters have no place in XML 1.0 text.
        if (c >= 0x20 || c == '\n' || c == '\t') out.push_back(ch);
    }
  }
  return out;
}

// JSON has no NaN or infinity, so those become null, which the page's val() turns into dashes.
// std::to_chars writes the shortest text that reads back as the same float, so 0.0042f gives
// "0.0042". A conversion failure also gives null.
std::string WebContent_jsonNumber(float value) {
  if (!std::isfinite(value)) return "null";
  std::array<char, 32> text{};
  const auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc()) return "null";
  return std::string(text.data(), end);
}

// Builds the body for /api/readings: meter, then display, then channels. The page reads
// display.power, match_type, forward, reflected and match, and each channel entry.
std::string WebContent_readingsJson(const WebMeter& meter, const WebSnapshot& snapshot) {
  std::string out;
  out.reserve(2048);
  {
    // The root object must be destroyed before the return, or the closing '}' would be missing.
    // That is why it lives in its own block.
    JsonObject root(out);
    {
      root.key("meter");
      JsonObject m(out);
      m.text("manufacturer", kScpiManufacturer);
      m.text("model", meter.model);
      m.text("serial", meter.serial);
      m.text("firmware", meter.firmware);
    }
    {
      root.key("display");
      JsonObject d(out);
      d.text("power", snapshot.powerIsdBm ? "dBm" : "W");
      d.text("match_type", matchName(snapshot.matchType));
      d.boolean("forward", snapshot.showForward);
      d.boolean("reflected", snapshot.showReflected);
      d.boolean("match", snapshot.showMatch);
      d.boolean("pulse_mode", snapshot.pulseMode);
    }
    root.key("channels").push_back('[');
    for (std::size_t i = 0; i < snapshot.channels.size(); ++i) {
      if (i > 0) out.push_back(',');
      // Channels are numbered from 1, matching the element ids channel1, channel2, and so on, that
      // the page builds.
      channelJson(out, static_cast<int>(i) + 1, snapshot.channels[i], snapshot.pulseMode);
    }
    out.push_back(']');
  }
  return out;
}

// Builds the LXI identification XML, with every value escaped by element(). IdentificationURL is
// webPage followed by "lxi/identification", so webPage is expected to end with a slash. One
// InstrumentAddressString is written per VISA resource, and none if the list is empty.
std::string WebContent_identificationXml(const WebMeter& meter, const WebNetwork& network,
                                         const LanAddresses& addresses) {
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  x += "<LXIDevice xmlns=\"http://www.lxistandard.org/InstrumentIdentification/1.0\""
       " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n";
  x += element("Manufacturer", kScpiManufacturer) + "\n";
  x += element("Model", meter.model) + "\n";
  x += element("SerialNumber", meter.serial) + "\n";
  x += element("FirmwareRevision", meter.firmware) + "\n";
  x += element("ManufacturerDescription", kDescription) + "\n";
  x += element("HomepageURL", addresses.webPage) + "\n";
  x += element("DriverURL", addresses.webPage) + "\n";
  x += element("UserDescription", meter.model + " " + meter.serial) + "\n";
  x += element("IdentificationURL", addresses.webPage + "lxi/identification") + "\n";
  x += "<Interface xsi:type=\"NetworkInformation\" InterfaceType=\"LXI\" IPType=\"IPv4\" InterfaceName=\"eth0\">\n";
  for (const std::string& resource : addresses.visaResources) x += element("InstrumentAddressString", resource) + "\n";
  x += element("Hostname", network.hostname) + "\n";
  x += element("IPAddress", network.address) + "\n";
  x += element("SubnetMask", network.netmask) + "\n";
  x += element("MACAddress", network.mac) + "\n";
  x += element("Gateway", network.gateway) + "\n";
  x += element("DHCPEnabled", network.dhcp ? "true" : "false") + "\n";
  x += element("AutoIPEnabled", "false") + "\n";
  x += "</Interface>\n";
  x += element("LXIVersion", "1.5") + "\n";
  x += "</LXIDevice>\n";
  return x;
}

// Assembles the whole page: head, then header, then the readings and screen sections, then the
// instrument table, then the script. The script comes last so the elements it looks up by id
// (channels, status, screenImage) already exist when it runs. The image starts without a source
// until the first pollScreen replaces it.
std::string WebContent_welcomePage(const WebMeter& meter, const WebNetwork& network, const LanAddresses& addresses) {
  const std::string title = std::string(kScpiManufacturer) + " " + meter.model + " " + meter.serial;
  std::string page = kPageHead;
  // kPageHead always contains the placeholder once, so find succeeds; 7 is the length of
  // "@TITLE@".
  const std::size_t at = page.find("@TITLE@");
  page.replace(at, 7, WebContent_xmlText(title));
  page += "<header><h1>" + WebContent_xmlText(std::string(kScpiManufacturer) + " " + meter.model) + "</h1><span>" +
          WebContent_xmlText(kDescription) + " \u00b7 serial " + WebContent_xmlText(meter.serial) +
          "</span></header>\n";
  page +=
      "<main>\n<section id=\"readings\"><h2>Live readings</h2><div id=\"channels\"></div>"
      "<div id=\"status\"></div></section>\n";
  page +=
      "<section id=\"screen\"><h2>Screen</h2><img id=\"screenImage\" alt=\"The meter's screen\" "
      "width=\"512\" height=\"384\"></section>\n";
  std::string resources;
  // Each resource is escaped on its own, and only then are the <br> separators added, so the
  // separators stay markup. An empty list leaves an empty cell.
  for (const std::string& r : addresses.visaResources) resources += WebContent_xmlText(r) + "<br>";
  std::string info = "<section id=\"instrument\"><h2>Instrument</h2><table class=\"info\">\n";
  info += row("Manufacturer", WebContent_xmlText(kScpiManufacturer));
  info += row("Model", WebContent_xmlText(meter.model));
  info += row("Serial number", WebContent_xmlText(meter.serial));
  info += row("Firmware", WebContent_xmlText(meter.firmware));
  info += row("Description", WebContent_xmlText(kDescription));
  info += row("Host name", WebContent_xmlText(network.hostname));
  // An empty address or MAC address shows as "-" rather than as an empty cell.
  info += row("IP address", WebContent_xmlText(network.address.empty() ? "-" : network.address));
  info += row("MAC address", WebContent_xmlText(network.mac.empty() ? "-" : network.mac));
  info += row("VISA resources", resources);
  info += row("Web page", WebContent_xmlText(addresses.webPage));
  info += row("Identification", "<a href=\"/lxi/identification\">/lxi/identification</a>");
  info += row("Readings (JSON)", "<a href=\"/api/readings\">/api/readings</a>");
  info += row("Screen (PNG)", "<a href=\"/screen.png\">/screen.png</a>");
  info += "</table></section>\n";
  page += info + "</main>\n";
  page += kPageScript;
  page += "</body>\n</html>\n";
  return page;
}
