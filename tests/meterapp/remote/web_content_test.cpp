// The web server's answers as text: the readings as JSON (parsed back), the
// LXI identification document (its fields in their order), the welcome page
// (everything it needs comes from the meter), and the escapes.
#include "web_content.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cmath>
#include <limits>

#include "dnssd.h"
#include "lan_services.h"

namespace {

WebMeter meter() { return {"R9050", "905012345", "2026-01-15 10:00:00  0a1b2c3d"}; }

WebNetwork network() {
  WebNetwork n;
  n.hostname = "r9050-lab";
  n.address = "10.1.2.3";
  n.netmask = "255.255.255.0";
  n.mac = "02:00:52:90:50:01";
  n.gateway = "10.1.2.1";
  n.dhcp = false;
  return n;
}

// Builds a ready serial sensor on the first serial port whose reading holds the given forward and
// reflected values; the freshness flag also sets the age, 120 ms when fresh and 4000 ms when
// stale, so each JSON case can be told apart.
WebChannel serialChannel(float forward, float reflected, bool fresh) {
  WebChannel c;
  c.port = sensorPort_Serial1;
  c.status = isReady;
  c.model = "C604";
  c.serial = "60412345";
  c.reading.fwdPwrVal = forward;
  c.reading.rflPwrVal = reflected;
  c.reading.readingSequence = 7;
  c.fresh = fresh;
  c.age_ms = fresh ? 120 : 4000;
  return c;
}

// Uses EXPECT rather than ASSERT so the calling test keeps running, and prints the whole text when
// rapidjson rejects it, which shows the broken spot in the output.
rapidjson::Document parse(const std::string& text) {
  rapidjson::Document d;
  d.Parse(text.c_str());
  EXPECT_FALSE(d.HasParseError()) << text;
  return d;
}

// The display is set to dBm, yet the forward value is still expected in "W". The display units
// therefore go in their own "display" object and do not change the unit of each reading.
TEST(WebReadingsJson, CarriesSensorReadingsFreshnessAndDisplayUnits) {
  WebSnapshot s;
  s.powerIsdBm = true;
  s.matchType = rfMatch_RL;
  // The slot index is zero-based, but the JSON numbers channels from 1, so slot 0 is expected as
  // "channel": 1.
  s.channels[0] = serialChannel(25.5F, 0.25F, true);
  // A stale channel with a NaN reflected value checks two things: the channel-level and
  // per-reading "fresh" flags both turn false, and the NaN becomes JSON null.
  s.channels[1] = serialChannel(3.0F, std::numeric_limits<float>::quiet_NaN(), false);
  s.channels[1].port = sensorPort_Serial2;
  const rapidjson::Document d = parse(WebContent_readingsJson(meter(), s));
  ASSERT_TRUE(d.IsObject());
  EXPECT_STREQ(d["meter"]["model"].GetString(), "R9050");
  EXPECT_STREQ(d["meter"]["serial"].GetString(), "905012345");
  EXPECT_STREQ(d["display"]["power"].GetString(), "dBm");
  EXPECT_STREQ(d["display"]["match_type"].GetString(), "RL");
  const auto& channels = d["channels"];
  ASSERT_EQ(channels.Size(), 2U);
  const auto& one = channels[0];
  EXPECT_EQ(one["channel"].GetInt(), 1);
  EXPECT_STREQ(one["sensor"]["model"].GetString(), "C604");
  EXPECT_STREQ(one["sensor"]["serial"].GetString(), "60412345");
  EXPECT_STREQ(one["sensor"]["port"].GetString(), "Serial1");
  EXPECT_TRUE(one["fresh"].GetBool());
  EXPECT_FLOAT_EQ(one["readings"]["forward"]["value"].GetFloat(), 25.5F);
  EXPECT_STREQ(one["readings"]["forward"]["unit"].GetString(), "W");
  EXPECT_TRUE(one["readings"]["forward"]["fresh"].GetBool());
  EXPECT_FLOAT_EQ(one["readings"]["reflected"]["value"].GetFloat(), 0.25F);
  EXPECT_TRUE(one["pulse"].IsNull());
  const auto& two = channels[1];
  EXPECT_STREQ(two["sensor"]["port"].GetString(), "Serial2");
  EXPECT_FALSE(two["fresh"].GetBool());
  EXPECT_FALSE(two["readings"]["forward"]["fresh"].GetBool());
  EXPECT_TRUE(two["readings"]["reflected"]["value"].IsNull());  // NaN is not JSON
}

// Only slot 0 is filled, so slot 1 keeps its default WebChannel. Its status must come out as
// "none", with null for sensor and readings rather than zeros.
TEST(WebReadingsJson, AChannelWithoutSensorHasNoReadings) {
  WebSnapshot s;
  s.channels[0] = serialChannel(1.0F, 0.1F, true);
  const rapidjson::Document d = parse(WebContent_readingsJson(meter(), s));
  const auto& two = d["channels"][1];
  EXPECT_STREQ(two["status"].GetString(), "none");
  EXPECT_TRUE(two["sensor"].IsNull());
  EXPECT_TRUE(two["readings"].IsNull());
}

// Runs the same USB channel through both pulse models. The triggered-gates flags pick the reported
// model name and decide whether the JSON carries a "states" array or a single "gate" object.
TEST(WebReadingsJson, PulseModeGivesAUsbSensorsPulseValues) {
  struct Case {
    bool triggeredGates;
    const char* model;
  } const cases[] = {{false, "pulse gate"}, {true, "triggered gates"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    WebSnapshot s;
    s.pulseMode = true;
    WebChannel& usb = s.channels[0];
    usb.port = sensorPort_USB1;
    usb.status = isReady;
    usb.fresh = true;
    usb.reading.readingSequence = 3;
    usb.reading.prdVal = 1e-3F;
    usb.reading.widthVal = 1e-4F;
    usb.reading.prfVal = 1000.0F;
    usb.reading.dutyCycleVal = 10.0F;
    usb.reading.gateMean = 2.0F;
    // State 1 gets a mean distinct from gateMean (4 against 2), so the test can tell whether the
    // value came from the states array or from the single gate.
    usb.reading.pulseStates[1].mean = 4.0F;
    // The supports flag and the model flag are set together in each case, so the test does not
    // show which of the two picks the layout.
    usb.configs.bSupportsTriggeredGates = c.triggeredGates;
    usb.configs.bModelIsTriggeredGates = c.triggeredGates;
    usb.configs.pulseStates[1].bEnabled = true;
    s.channels[1] = serialChannel(1.0F, 0.1F, true);  // a serial sensor has no pulse values
    const rapidjson::Document d = parse(WebContent_readingsJson(meter(), s));
    const auto& p = d["channels"][0]["pulse"];
    ASSERT_TRUE(p.IsObject());
    EXPECT_STREQ(p["model"].GetString(), c.model);
    EXPECT_FLOAT_EQ(p["period"]["value"].GetFloat(), 1e-3F);
    EXPECT_STREQ(p["period"]["unit"].GetString(), "s");
    EXPECT_FLOAT_EQ(p["prf"]["value"].GetFloat(), 1000.0F);
    EXPECT_FLOAT_EQ(p["duty_cycle"]["value"].GetFloat(), 10.0F);
    if (c.triggeredGates) {
      ASSERT_EQ(p["states"].Size(), 4U);
      EXPECT_TRUE(p["states"][1]["enabled"].GetBool());
      EXPECT_FLOAT_EQ(p["states"][1]["mean"]["value"].GetFloat(), 4.0F);
    } else {
      EXPECT_FLOAT_EQ(p["gate"]["mean"]["value"].GetFloat(), 2.0F);
    }
    EXPECT_TRUE(d["channels"][1]["pulse"].IsNull());
  }
}

TEST(WebJson, StringsAndNumbersAreEscapedAndExact) {
  EXPECT_EQ(WebContent_jsonString("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
  EXPECT_EQ(WebContent_jsonNumber(0.1F), "0.1");
  EXPECT_EQ(WebContent_jsonNumber(25.0F), "25");
  EXPECT_EQ(WebContent_jsonNumber(std::numeric_limits<float>::quiet_NaN()), "null");
  EXPECT_EQ(WebContent_jsonNumber(std::numeric_limits<float>::infinity()), "null");
  EXPECT_EQ(WebContent_xmlText("<a href='x'>&\"\x02"), "&lt;a href=&#39;x&#39;&gt;&amp;&quot;");
}

TEST(WebIdentification, HoldsTheLxiFieldsInOrder) {
  // Port 80 keeps the homepage and identification URLs free of a ":port" part. Port 5025 shows up
  // in the SOCKET address string.
  LanServices_setPorts(80, 5025);
  // With VXI-11 marked as running, the inst0 INSTR address is listed before the SOCKET address.
  // The flag is cleared right after the call because it is shared state that other tests would
  // see.
  LanServices_setVxi11Running(true);
  const WebNetwork n = network();
  const std::string xml = WebContent_identificationXml(meter(), n, LanServices_addresses(n.address));
  LanServices_setVxi11Running(false);
  const char* order[] = {"<LXIDevice xmlns=\"http://www.lxistandard.org/InstrumentIdentification/1.0\"",
                         "<Manufacturer>TALVEK</Manufacturer>",
                         "<Model>R9050</Model>",
                         "<SerialNumber>905012345</SerialNumber>",
                         "<FirmwareRevision>2026-01-15 10:00:00  0a1b2c3d</FirmwareRevision>",
                         "<ManufacturerDescription>",
                         "<HomepageURL>http://10.1.2.3/</HomepageURL>",
                         "<DriverURL>",
                         "<UserDescription>",
                         "<IdentificationURL>http://10.1.2.3/lxi/identification</IdentificationURL>",
                         "<Interface xsi:type=\"NetworkInformation\" InterfaceType=\"LXI\" IPType=\"IPv4\" "
                         "InterfaceName=\"eth0\">",
                         "<InstrumentAddressString>TCPIP::10.1.2.3::inst0::INSTR</InstrumentAddressString>",
                         "<InstrumentAddressString>TCPIP::10.1.2.3::5025::SOCKET</InstrumentAddressString>",
                         "<Hostname>r9050-lab</Hostname>",
                         "<IPAddress>10.1.2.3</IPAddress>",
                         "<SubnetMask>255.255.255.0</SubnetMask>",
                         "<MACAddress>02:00:52:90:50:01</MACAddress>",
                         "<Gateway>10.1.2.1</Gateway>",
                         "<DHCPEnabled>false</DHCPEnabled>",
                         "<AutoIPEnabled>",
                         "</Interface>",
                         "<LXIVersion>",
                         "</LXIDevice>"};
  // Each part is searched for starting where the previous one was found. A part that comes out of
  // order is then missed and fails with the full XML printed.
  std::size_t at = 0;
  for (const char* part : order) {
    SCOPED_TRACE(part);
    const std::size_t found = xml.find(part, at);
    ASSERT_NE(found, std::string::npos) << xml;
    at = found;
  }
}

// Firmware text and hostname come from outside the meter's own fields. Both must be escaped in the
// identification XML, and the raw markup must not show up anywhere in the welcome page.
TEST(WebIdentification, EscapesWhatTheMeterDoesNotControl) {
  WebMeter m = meter();
  m.firmware = "<b>&build";
  WebNetwork n = network();
  n.hostname = "lab<1>";
  const std::string xml = WebContent_identificationXml(m, n, LanServices_addresses(n.address));
  EXPECT_NE(xml.find("<FirmwareRevision>&lt;b&gt;&amp;build</FirmwareRevision>"), std::string::npos);
  EXPECT_NE(xml.find("<Hostname>lab&lt;1&gt;</Hostname>"), std::string::npos);
  const std::string page = WebContent_welcomePage(m, n, LanServices_addresses(n.address));
  EXPECT_EQ(page.find("<b>&build"), std::string::npos);
}

TEST(WebWelcomePage, IdentifiesTheMeterAndNeedsNothingFromElsewhere) {
  // The ports are set again because LanServices keeps them across tests, and the SOCKET address
  // string checked below depends on them.
  LanServices_setPorts(80, 5025);
  const WebNetwork n = network();
  const std::string page = WebContent_welcomePage(meter(), n, LanServices_addresses(n.address));
  // Checks only the date-time part of the firmware string, so the page may format the text after
  // it however it likes.
  for (const char* text : {"TALVEK", "R9050", "905012345", "2026-01-15 10:00:00", "r9050-lab", "10.1.2.3",
                           "02:00:52:90:50:01", "TCPIP::10.1.2.3::5025::SOCKET", "/api/readings", "/screen.png"}) {
    EXPECT_NE(page.find(text), std::string::npos) << text;
  }
  // Nothing fetched from another host: no external scripts, styles, fonts or pictures.
  for (const char* outside : {"src=\"http", "href=\"http", "<link", "@import", "url(", "//cdn"}) {
    EXPECT_EQ(page.find(outside), std::string::npos) << outside;
  }
}

TEST(DnsSdNames, CollisionsTakeTheNextNumberWithinOneLabel) {
  // The instance name joins the model and the serial number with one space.
  const std::string base = DnsSd_instanceName("R9050", "905012345");
  EXPECT_EQ(base, "R9050 905012345");
  // Number 1 returns the name unchanged; from 2 onward " (n)" is appended.
  EXPECT_EQ(DnsSd_alternativeName(base, 1), "R9050 905012345");
  EXPECT_EQ(DnsSd_alternativeName(base, 2), "R9050 905012345 (2)");
  EXPECT_EQ(DnsSd_alternativeName(base, 12), "R9050 905012345 (12)");
  const std::string longName(70, 'x');
  // Names are cut to 63 bytes, the longest DNS label. A 70-byte name with suffix " (3)" keeps 59
  // letters plus the 4-byte suffix, for 63 bytes.
  EXPECT_EQ(DnsSd_alternativeName(longName, 1).size(), 63U);
  const std::string cut = DnsSd_alternativeName(longName, 3);
  EXPECT_EQ(cut.size(), 63U);
  EXPECT_EQ(cut.substr(cut.size() - 4), " (3)");
  // A name of multi-byte characters is never cut inside a character.
  std::string umlauts;
  // Builds 40 two-byte characters, 80 bytes in all. With " (2)" taking 4 bytes, 59 bytes are left;
  // cutting at 59 would split a character, so the prefix must drop to 58 bytes. The check is that
  // the prefix length is even.
  for (int i = 0; i < 40; ++i) umlauts += "\xc3\xa4";
  const std::string shortened = DnsSd_alternativeName(umlauts, 2);
  EXPECT_LE(shortened.size(), 63U);
  EXPECT_EQ(shortened.substr(0, shortened.size() - 4).size() % 2, 0U);
}

}  // namespace
