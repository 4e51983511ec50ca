// The pulse configuration dialogs in a real GTK on a (virtual) display,
// applied to a simulated P803 / P804 through the real USB slot handler. The
// test plays the detection thread (binds the simulator's node to slot USB1)
// and clicks the dialog's buttons and keys.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "configuration.h"
#include "gtk_screenshot.h"
#include "main_window.h"
#include "power_display.h"
#include "pulse_config_dialog.h"
#include "pulse_sensor_config.h"
#include "ranges.h"
#include "scratch_root.h"
#include "sensor_data.h"
#include "sensor_port_handler.h"
#include "simulator.h"
#include "text_field.h"
#include "usb_sensor.h"
#include "usb_test_timing.h"
#include "usbtmc_requests.h"
#include "widget_utils.h"

namespace {

using namespace std::chrono_literals;

constexpr int kPort = sensorPort_USB1;

// Runs every pending GTK event without blocking, so the handlers queued by a click, toggle or idle
// callback have run before the test reads any widget.
void drainMainLoop() {
  while (gtk_events_pending()) gtk_main_iteration();
}

// Polls the condition and drains the main loop between 5 ms sleeps, so GTK callbacks and the
// handler thread's results both move forward. The condition is checked before the deadline, so one
// that already holds returns true even with a zero limit. Returns false only when the limit passes
// while the condition is still false.
bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    drainMainLoop();
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Copies the three fields a dialog row needs out of a display range table entry.
PulseRangeRow rowOf(const DISPLAY_RANGE_FORMAT& r) { return {r.formatString, r.displayLabel, r.multiplier}; }

// Gives the dialogs range callbacks built on the main display's tables. Frequency and time look up
// their row by value through the find functions. Power indexes rangeFormats directly and clamps
// the index to kTopRange, so an index past the top reads the top entry. SetUpTestSuite calls this
// before it creates the dialogs.
void useDisplayRanges() {
  PulseConfigRanges ranges;
  ranges.frequencyRow = [](float hz) { return rowOf(freqRangeFormats[findFreqRange(hz, 0)]); };
  ranges.timeRow = [](float s) { return rowOf(timeRangeFormats[findTimeRange(s, 0)]); };
  ranges.powerRow = [](std::uint32_t i) { return rowOf(rangeFormats[std::min<std::uint32_t>(i, kTopRange)]); };
  ranges.findPowerRange = findNewRange;
  PulseConfig_setRanges(ranges);
}

// Index 0 of the handler data. Tests that write to it hold sensorPortInfoMutex[kPort].
USB_HANDLER_DATA& handler() { return sensorUsbHandlerData[0]; }

// Each test gets its own scratch root, simulator and slot handler on kPort. The two dialogs are
// created once per suite and shared, so TearDown waits for any apply in progress and hides both
// dialogs.
class PulseConfigDialogGuiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without a display gtk_init_check returns false. The flag then makes SetUp skip each test
    // instead of failing it. The chdir lets relative resource paths resolve, and it comes before
    // the dialogs are created.
    displayAvailable = gtk_init_check(nullptr, nullptr);
    if (!displayAvailable) return;
    ASSERT_EQ(::chdir(R9050_SOURCE_DIR), 0);  // "./resources/..."
    useDisplayRanges();
    pulseConfigDialog_Create(&gPulseConfigDlgP803, ModelP803);
    pulseConfigDialog_Create(&gPulseConfigDlgP804, ModelP804);
  }

  void SetUp() override {
    // The dialogs must exist here, because each test drives the suite-wide instances.
    if (!displayAvailable) GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
    ASSERT_NE(gPulseConfigDlgP803.dialog, nullptr);
    ASSERT_NE(gPulseConfigDlgP804.dialog, nullptr);
    // The configuration is read and pulse mode is set before the handler starts. Fast USB timing
    // is installed before the simulator and handler exist, so every USB wait in the test is short.
    ASSERT_EQ(setConfigurationFile(nullptr), 0);
    readConfigFile();
    configuration_setPulseMode(true);
    sensorPortHandler_setPulseConfigFile("");
    UsbSensor_setTiming(test_support::fastUsbTiming());
    SimOptions options;
    options.root = root.str();
    // Unpaced, the simulator answers at once instead of at sensor speed.
    options.paced = false;
    options.usbTimeoutTenths = 2;
    sim = std::make_unique<Simulator>(options);
    // Created last, so the handler's port starts with a simulator already in place.
    SensorPortHandler_Create(kPort);
  }

  void TearDown() override {
    if (!displayAvailable) return;
    // Waits for any apply still running on either dialog before the slot is stopped and the
    // simulator destroyed below.
    runUntil([] { return !pulseConfigDialog_isApplying(&gPulseConfigDlgP803) &&
                         !pulseConfigDialog_isApplying(&gPulseConfigDlgP804); });
    pulseConfigDialog_closeError();
    // Hides the shared dialogs so the next test starts with both closed, as shown() checks.
    for (PULSE_CONFIG_DIALOG* d : {&gPulseConfigDlgP803, &gPulseConfigDlgP804}) gtk_widget_hide(d->dialog);
    drainMainLoop();
    sensorPortHandler_setIsConnected(kPort, false);
    SensorPortHandler_Stop(kPort);
    // removeSensor asserts that the slot release succeeds, so a release failure fails the test at
    // teardown.
    removeSensor();
    sim.reset();
    // Restores the default USB timing for anything that runs after this fixture.
    UsbSensor_setTiming(UsbHandlerTiming{});
  }

  // Plays the detection thread. It plugs the model into usb1, opens the device node, binds the
  // descriptor to the slot and marks the port connected. It then waits for the ready status plus
  // two further USB cycles. With two cycles, at least one whole cycle began after the connection,
  // so the handler's configs reflect the new sensor before a dialog opens.
  void plug(const std::string& model) {
    ASSERT_EQ(sim->control("plug usb1 " + model).substr(0, 2), "OK");
    const int fd = UsbTmcPort_Open(kPort, "/dev/usbtmc0");
    ASSERT_GT(fd, 0);
    UsbSlot_bind(kPort, fd, "/dev/usbtmc0");
    sensorPortHandler_setIsConnected(kPort, true);
    const std::uint64_t before = SensorPortHandler_getUsbCycleCount(kPort);
    ASSERT_TRUE(runUntil([&] {
      return sensorPortHandler_getSensorStatus(kPort).status == isReady &&
             SensorPortHandler_getUsbCycleCount(kPort) >= before + 2;
    }));
  }

  void removeSensor() {
    // The 100 ms sleep gives the handler thread time to notice the release before the test
    // continues.
    ASSERT_TRUE(UsbSlot_release(kPort, 1000));  // as detection lets go of a vanished node
    std::this_thread::sleep_for(100ms);
  }

  // Control replies start with a three-character status such as "OK ", and substr(3) drops it.
  // std::stoi throws on a reply that is not a number, and gtest counts that as a test failure. ask
  // returns "" when the reply carries nothing after the prefix.
  int count(const std::string& header) { return std::stoi(sim->control("count usb1 " + header).substr(3)); }
  std::string ask(const std::string& query) {
    const std::string reply = sim->control("scpi usb1 " + query);
    return reply.size() > 3 ? reply.substr(3) : std::string();
  }

  PULSE_CONFIG_DIALOG* open() {
    // Draining the loop lets the dialog fill its widgets. The dialog returned depends on whether
    // the handler reports triggered-gate support, and the tests then assert it is the expected
    // variant.
    pulseConfigDialog_open(kPort, "P80x: test");
    drainMainLoop();
    const bool extended = sensorPortHandler_getSensorConfigs(kPort).bSupportsTriggeredGates;
    return extended ? &gPulseConfigDlgP804 : &gPulseConfigDlgP803;
  }

  static GtkWidget* w(PULSE_CONFIG_DIALOG* d, const char* id) {
    // A missing identifier records a nonfatal failure naming the identifier and returns null.
    GtkWidget* widget = pulseConfigDialog_lookup(d, id);
    EXPECT_NE(widget, nullptr) << id;
    return widget;
  }
  static void click(GtkWidget* button) {
    // Emits "clicked" as a user click would, then drains the loop so the dialog's handlers have
    // run.
    gtk_button_clicked(GTK_BUTTON(button));
    drainMainLoop();
  }
  static void click(PULSE_CONFIG_DIALOG* d, const char* id) { click(w(d, id)); }
  static std::string text(GtkWidget* widget) {
    // Entries are tested first and buttons second. Every other widget is read as a label.
    if (GTK_IS_ENTRY(widget)) return gtk_entry_get_text(GTK_ENTRY(widget));
    if (GTK_IS_BUTTON(widget)) return gtk_button_get_label(GTK_BUTTON(widget));
    return gtk_label_get_text(GTK_LABEL(widget));
  }
  static std::string text(PULSE_CONFIG_DIALOG* d, const char* id) { return text(w(d, id)); }
  static void type(PULSE_CONFIG_DIALOG*, GtkWidget* entry, const char* value) {
    // Sets the text directly, without the keypad and without draining the loop, so Apply reads
    // exactly this string.
    gtk_entry_set_text(GTK_ENTRY(entry), value);
  }
  // Keys of the dialog's keypad: digits, ".", "-", N (next), C (clear), B (backspace).
  static void press(PULSE_CONFIG_DIALOG* d, const std::string& keys) {
    // Maps each character to a keypad button. For example, "N1-" clicks btnKeypadNext, btnKeypad1
    // and btnKeypadMinus. Digits append themselves to the identifier. Any other character makes an
    // identifier that w() reports as missing.
    for (char k : keys) {
      std::string id = "btnKeypad";
      switch (k) {
        case '.': id += "Period"; break;
        case '-': id += "Minus"; break;
        case 'N': id += "Next"; break;
        case 'C': id += "Clear"; break;
        case 'B': id += "Backspace"; break;
        default: id += k; break;
      }
      click(d, id.c_str());
    }
  }
  static bool shown(PULSE_CONFIG_DIALOG* d) { return gtk_widget_get_visible(d->dialog) != FALSE; }
  bool applied(PULSE_CONFIG_DIALOG* d) {
    // Waits up to 15 s for the apply to finish. Success is not checked here, so callers check
    // errorText afterwards.
    return runUntil([d] { return !pulseConfigDialog_isApplying(d); }, 15s);
  }

  // The dialog's own window, or (d null) the whole screen with every window on it.
  static void screenshot(PULSE_CONFIG_DIALOG* d, const std::string& name) {
    // Pictures go under the artifact directory, named by the caller.
    const std::string path = std::string(R9050_ARTIFACT_DIR) + "/" + name;
    if (d != nullptr) {
      test_support::saveWindowPicture(d->dialog, path);
    } else {
      test_support::saveScreenPicture(path);
    }
  }

  // The configuration commands the sensor took since the last call (INIT,
  // sent every cycle, left out), as "HEADER=N" items.
  std::string configurationSent() {
    std::string list;
    // Reading and then resetting makes each call report only the commands received since the
    // previous call.
    const std::string answer = sim->control("received usb1");
    sim->control("received usb1 reset");
    // Items start after the first space at or beyond index 3, so the word right after the status
    // prefix is not taken as an item. Trace: "OK x A=1 INIT=2 B=3" yields "A=1 B=3". When no later
    // space exists, substr gets npos and takes the rest of the string.
    std::size_t at = answer.find(' ', 3);
    while (at != std::string::npos) {
      const std::size_t next = answer.find(' ', at + 1);
      const std::string item = answer.substr(at + 1, next == std::string::npos ? next : next - at - 1);
      // rfind with position 0 is a prefix test, so only items that begin with "INIT=" are dropped.
      if (item.rfind("INIT=", 0) != 0) list += (list.empty() ? "" : " ") + item;
      at = next;
    }
    return list;
  }
  // Where the stored pulse configuration file lies under the scratch root.
  std::filesystem::path storedPath() const { return root.host(sensorPortHandler_getPulseConfigFile()); }
  // The stored pulse configuration file as it is now ("" when missing).
  std::string storedFile() const {
    // The error_code overload makes a path that cannot be examined read as missing instead of
    // throwing. A directory standing at the path also reads as "".
    std::error_code error;
    const std::filesystem::path path = storedPath();
    if (!std::filesystem::is_regular_file(path, error)) return "";
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Shared by all tests, because SetUpTestSuite sets it once.
  inline static bool displayAvailable = false;
  // gtest builds a new fixture object for every test, so each test gets its own scratch root.
  test_support::ScratchRoot root;
  std::unique_ptr<Simulator> sim;
};

// Checks each common identifier in both dialogs and the extended identifiers in the P804 dialog.
// The state grid must be absent from the P803 dialog.
TEST_F(PulseConfigDialogGuiTest, BothBuilderFilesHoldEveryIdentifier) {
  const char* common[] = {"pulseConfigTwoStateDialog", "pulse.labelTitle", "pulse.attrBox", "pulse.cfgBox",
                          "pulse.actionBox", "pulse.freqLabel", "pulse.chkFreqAuto", "pulse.freqValue",
                          "pulse.freqUnits", "pulse.lblGateDelays", "pulse.lblBegin", "pulse.lblEnd",
                          "pulse.entryBegin", "pulse.btnUnitsBegin", "pulse.entryEnd", "pulse.btnUnitsEnd",
                          "pulse.btnRestore", "pulse.btnApply", "pulse.btnApplyAndStore", "pulse.btnCancel",
                          "btnKeypad0", "btnKeypad9", "btnKeypadMinus", "btnKeypadPeriod", "btnKeypadBackspace",
                          "btnKeypadClear", "btnKeypadNext"};
  const char* p804[] = {"pulse.periodLabel", "pulse.chkPeriodAuto", "pulse.periodValue", "pulse.periodUnits",
                        "pulse.levelLabel", "pulse.chkLevelAuto", "pulse.levelValue", "pulse.levelUnits",
                        "pulse.delayLabel", "pulse.delayValue", "pulse.delayUnits", "pulse.edgeLabel",
                        "pulse.radioRising", "pulse.radioFalling", "pulse.modeLabel", "pulse.radioPulseGate",
                        "pulse.radioTriggeredGates", "pulse.delayGrid", "pulse.stateGrid", "pulse.hdrGate",
                        "pulse.hdrBegin", "pulse.hdrEnd", "pulse.hdrDelete", "pulse.btnAddState"};
  for (PULSE_CONFIG_DIALOG* d : {&gPulseConfigDlgP803, &gPulseConfigDlgP804}) {
    for (const char* id : common) EXPECT_NE(pulseConfigDialog_lookup(d, id), nullptr) << id;
  }
  for (const char* id : p804) EXPECT_NE(pulseConfigDialog_lookup(&gPulseConfigDlgP804, id), nullptr) << id;
  EXPECT_EQ(pulseConfigDialog_lookup(&gPulseConfigDlgP803, "pulse.stateGrid"), nullptr);
}

TEST_F(PulseConfigDialogGuiTest, P803GateLimitsAndTheKeypad) {
  plug("P803");
  PULSE_CONFIG_DIALOG* d = open();
  ASSERT_EQ(d, &gPulseConfigDlgP803);
  ASSERT_TRUE(shown(d));
  EXPECT_EQ(text(d, "pulse.labelTitle"), "P80x: test");
  // Frequency is automatic: the keypad starts on the gate begin.
  EXPECT_EQ(d->pEntryTarget, w(d, "pulse.entryBegin"));
  // The begin delay is entered in us, and the P803 accepts 0 to 900 us.
  EXPECT_EQ(text(d, "pulse.btnUnitsBegin"), "us");
  press(d, "901");
  EXPECT_EQ(text(d, "pulse.entryBegin"), "901");
  // Read before the refused Apply. The later count of exactly one more command then also proves
  // that the refused Apply sent nothing.
  const int sentBefore = count("CALC:GATE:BEG:DEL");
  click(d, "pulse.btnApply");
  EXPECT_EQ(pulseConfigDialog_errorText(), "The gate begin delay value must be between 0.000000 and 900.000000 us.");
  EXPECT_TRUE(shown(d));
  screenshot(nullptr, "pulse_dialog_p803_error.png");
  pulseConfigDialog_closeError();
  // The refused entry is the keypad's target again, its text selected.
  EXPECT_EQ(d->pEntryTarget, w(d, "pulse.entryBegin"));
  // The keypad's earlier text was selected, so typing replaces it rather than appending to "901".
  press(d, "900");  // the limit is accepted
  EXPECT_EQ(text(d, "pulse.entryBegin"), "900");
  // N moves the target to the gate end, where the range is -900 to 0 us.
  press(d, "N1-");  // gate end: +1 us would be refused, -1 us is fine
  EXPECT_EQ(text(d, "pulse.entryEnd"), "-1");
  click(d, "pulse.btnApply");
  ASSERT_TRUE(applied(d));
  EXPECT_EQ(pulseConfigDialog_errorText(), "");
  EXPECT_FALSE(shown(d));
  EXPECT_EQ(count("CALC:GATE:BEG:DEL"), sentBefore + 1);
  // 900 us reaches the sensor as 0.0009 s, and -1 us as -0.000001 s.
  EXPECT_NEAR(std::stof(ask("CALC:GATE:BEG:DEL?")), 0.0009F, 1e-9F);
  EXPECT_NEAR(std::stof(ask("CALC:GATE:END:DEL?")), -0.000001F, 1e-10F);
  EXPECT_EQ(count("SENS:PER"), 0);  // a P803 never gets period, trigger or state commands
  EXPECT_EQ(count("TRIG:DEL"), 0);
}

TEST_F(PulseConfigDialogGuiTest, GateEndAboveZeroAndAnEmptyEntryAreRefusedWithoutSending) {
  plug("P803");
  PULSE_CONFIG_DIALOG* d = open();
  const int before = count("CALC:GATE:END:DEL") + count("CALC:GATE:BEG:DEL");
  // 1 us lies above the gate end's range of -900 to 0 us, so the end entry is refused and becomes
  // the keypad's target.
  type(d, w(d, "pulse.entryEnd"), "1");
  click(d, "pulse.btnApply");
  EXPECT_EQ(pulseConfigDialog_errorText(), "The gate end delay value must be between -900.000000 and 0.000000 us.");
  EXPECT_EQ(d->pEntryTarget, w(d, "pulse.entryEnd"));
  type(d, w(d, "pulse.entryEnd"), "0");
  // The empty begin is checked once the end is valid. It gets its own message and receives the
  // keypad target.
  type(d, w(d, "pulse.entryBegin"), "");
  click(d, "pulse.btnApply");
  EXPECT_EQ(pulseConfigDialog_errorText(), "The gate begin delay field holds no number.\nPlease enter a value.");
  EXPECT_EQ(d->pEntryTarget, w(d, "pulse.entryBegin"));
  // An Auto frequency outside every range is not validated; unchecked it is.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w(d, "pulse.chkFreqAuto")), FALSE);
  drainMainLoop();
  EXPECT_EQ(d->pEntryTarget, w(d, "pulse.freqValue"));
  EXPECT_FALSE(gtk_widget_get_sensitive(w(d, "btnKeypadMinus")));  // frequencies are never negative
  type(d, w(d, "pulse.entryBegin"), "0");
  type(d, w(d, "pulse.freqValue"), "");
  click(d, "pulse.btnApply");
  EXPECT_EQ(pulseConfigDialog_errorText(), "The frequency field holds no number.\nPlease enter a value.");
  // None of the three refused Applies sent a gate command.
  EXPECT_EQ(count("CALC:GATE:END:DEL") + count("CALC:GATE:BEG:DEL"), before);
  EXPECT_TRUE(shown(d));
}

TEST_F(PulseConfigDialogGuiTest, TheErrorDialogLeavesTheMainLoopRunning) {
  plug("P803");
  PULSE_CONFIG_DIALOG* d = open();
  type(d, w(d, "pulse.entryBegin"), "901");
  int ticks = 0;
  // The callback increments ticks and returns FALSE on the fifth call, which removes the source.
  // Reaching 5 proves the main loop kept dispatching while the error dialog was open.
  g_timeout_add(10, [](gpointer data) -> gboolean { return ++*static_cast<int*>(data) < 5; }, &ticks);
  click(d, "pulse.btnApply");  // returns with the error dialog open
  ASSERT_NE(pulseConfigDialog_errorText(), "");
  EXPECT_TRUE(runUntil([&] { return ticks >= 5; }, 2s));
  EXPECT_NE(pulseConfigDialog_errorText(), "");  // still open while the loop ran
}

TEST_F(PulseConfigDialogGuiTest, TriggeredGatesAddDeleteAndApplyFourStates) {
  plug("P804");
  PULSE_CONFIG_DIALOG* d = open();
  ASSERT_EQ(d, &gPulseConfigDlgP804);
  // Selecting the radio button switches the shared model flag checked below.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w(d, "pulse.radioTriggeredGates")), TRUE);
  drainMainLoop();
  EXPECT_TRUE(bUseTriggeredGatesModel);
  EXPECT_FALSE(gtk_widget_get_visible(w(d, "pulse.chkPeriodAuto")));  // the triggered-gates model has no Auto period
  EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w(d, "pulse.chkPeriodAuto"))));
  EXPECT_TRUE(gtk_widget_get_visible(w(d, "pulse.periodValue")));
  EXPECT_FALSE(gtk_widget_get_visible(w(d, "pulse.delayGrid")));
  type(d, w(d, "pulse.periodValue"), "1");
  // The unit label is set directly, and the dialog reads the period unit from that label.
  gtk_button_set_label(GTK_BUTTON(w(d, "pulse.periodUnits")), "ms");
  // After the fourth state the add button hides, which limits this dialog to four states.
  for (int i = 0; i < 4; ++i) click(d, "pulse.btnAddState");
  EXPECT_FALSE(gtk_widget_get_visible(w(d, "pulse.btnAddState")));
  // The first state is 0 ... 100 us; each next one follows the previous one.
  EXPECT_EQ(text(pulseConfigDialog_stateCell(d, 1, 1)), "0.0000");
  EXPECT_EQ(text(pulseConfigDialog_stateCell(d, 1, 3)), "100.00");
  EXPECT_EQ(text(pulseConfigDialog_stateCell(d, 1, 4)), "us");
  EXPECT_EQ(text(pulseConfigDialog_stateCell(d, 4, 1)), "300.0");
  EXPECT_EQ(d->pEntryTarget, pulseConfigDialog_stateCell(d, 4, 1));
  screenshot(d, "pulse_dialog_p804_states.png");
  // Delete state 2: the rows below move up and are renumbered.
  click(pulseConfigDialog_stateCell(d, 2, 5));
  EXPECT_EQ(pulseConfigDialog_stateCell(d, 4, 1), nullptr);
  for (int r = 1; r <= 3; ++r) EXPECT_EQ(text(pulseConfigDialog_stateCell(d, r, 0)), std::to_string(r));
  EXPECT_EQ(text(pulseConfigDialog_stateCell(d, 2, 1)), "200.0");
  EXPECT_TRUE(gtk_widget_get_visible(w(d, "pulse.btnAddState")));
  // The keypad target moves to the begin cell of the row that took the deleted row's place.
  EXPECT_EQ(d->pEntryTarget, pulseConfigDialog_stateCell(d, 2, 1));
  click(d, "pulse.btnAddState");
  click(d, "pulse.btnApply");
  ASSERT_TRUE(applied(d));
  EXPECT_EQ(pulseConfigDialog_errorText(), "");
  EXPECT_FALSE(shown(d));
  EXPECT_EQ(ask("CALC:STAT4:ENAB?"), "1");
  EXPECT_NEAR(std::stof(ask("CALC:STAT2:BEG:DEL?")), 0.0002F, 1e-9F);
  // The new state follows the last remaining state (300 to 400 us), so it runs from 400 to 500 us,
  // which is 0.0005 s at the sensor.
  EXPECT_NEAR(std::stof(ask("CALC:STAT4:END:DEL?")), 0.0005F, 1e-9F);  // added after the old last state
  const SENSOR_CONFIGS c = sensorPortHandler_getSensorConfigs(kPort);
  EXPECT_EQ(c.numStates, 4);
  EXPECT_TRUE(c.bModelIsTriggeredGates);
}

TEST_F(PulseConfigDialogGuiTest, TwoStatesLeaveThreeAndFourIdleAndApplyAndStoreWritesTheFile) {
  plug("P804");
  PULSE_CONFIG_DIALOG* d = open();
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w(d, "pulse.radioTriggeredGates")), TRUE);
  drainMainLoop();
  // 10 ms becomes prdVal 0.01 s in the stored file.
  type(d, w(d, "pulse.periodValue"), "10");
  gtk_button_set_label(GTK_BUTTON(w(d, "pulse.periodUnits")), "ms");
  click(d, "pulse.btnAddState");
  click(d, "pulse.btnAddState");
  click(d, "pulse.btnApplyAndStore");
  ASSERT_TRUE(applied(d));
  EXPECT_EQ(pulseConfigDialog_errorText(), "");
  EXPECT_FALSE(shown(d));
  SENSOR_CONFIGS stored;
  // Reads back the file that Apply and Store wrote.
  sensorPortHandler_loadSensorConfig(stored);
  EXPECT_TRUE(stored.bModelIsTriggeredGates);
  EXPECT_EQ(stored.numStates, 2);
  // The states past numStates are stored disabled, with begin 0 and end 0.001 s.
  EXPECT_TRUE(stored.pulseStates[1].bEnabled);
  EXPECT_FALSE(stored.pulseStates[2].bEnabled);
  EXPECT_FLOAT_EQ(stored.pulseStates[2].begin, 0.0F);
  EXPECT_FLOAT_EQ(stored.pulseStates[3].end, 0.001F);
  EXPECT_FLOAT_EQ(stored.prdVal, 0.01F);
  EXPECT_EQ(ask("CALC:STAT3:ENAB?"), "0");
}

TEST_F(PulseConfigDialogGuiTest, RestoreFillsTheStoredConfiguration) {
  plug("P804");
  // Stores a configuration that differs from what the sensor reports, so Restore visibly changes
  // the fields.
  SENSOR_CONFIGS saved = PulseSensorConfig_defaults();
  saved.gateBegin = 0.0005F;
  saved.bAutoFrequency = false;
  saved.freqVal = 2.5e9F;
  sensorPortHandler_saveSensorConfig(saved);
  PULSE_CONFIG_DIALOG* d = open();
  // Before Restore, the dialog shows the sensor's own value.
  EXPECT_EQ(text(d, "pulse.entryBegin"), "0.0000");
  click(d, "pulse.btnRestore");
  // 0.0005 s shows as "500.0" us, and 2.5e9 Hz shows as "2500.00" MHz.
  EXPECT_EQ(text(d, "pulse.entryBegin"), "500.0");
  EXPECT_EQ(text(d, "pulse.btnUnitsBegin"), "us");
  EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w(d, "pulse.chkFreqAuto"))));
  EXPECT_EQ(text(d, "pulse.freqValue"), "2500.00");
  EXPECT_EQ(text(d, "pulse.freqUnits"), "MHz");
  // Restore takes values from the file but keeps the capability flag that the open sensor reports.
  EXPECT_TRUE(d->pulseConfig.bSupportsTriggeredGates);  // capabilities stay those of the sensor
  click(d, "pulse.btnCancel");
  EXPECT_FALSE(shown(d));
}

TEST_F(PulseConfigDialogGuiTest, ApplyAfterTheSensorWasPulledSendsNothing) {
  plug("P804");
  PULSE_CONFIG_DIALOG* d = open();
  type(d, w(d, "pulse.entryBegin"), "12");
  // The slot is released as detection would let go, then the sensor is pulled and plugged again
  // without rebinding. The open dialog therefore no longer matches the slot.
  removeSensor();
  ASSERT_EQ(sim->control("pull usb1").substr(0, 2), "OK");
  ASSERT_EQ(sim->control("plug usb1 P804").substr(0, 2), "OK");
  const int before = count("CALC:GATE:BEG:DEL");
  click(d, "pulse.btnApply");
  // Apply is refused before any apply starts, the dialog stays open, and after 200 ms no begin
  // delay has been sent.
  EXPECT_NE(pulseConfigDialog_errorText().find("removed or replaced"), std::string::npos);
  EXPECT_FALSE(pulseConfigDialog_isApplying(d));
  EXPECT_TRUE(shown(d));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(count("CALC:GATE:BEG:DEL"), before);
}

TEST_F(PulseConfigDialogGuiTest, ASwappedSensorWithAnotherSerialNumberGetsNothing) {
  plug("P804");
  PULSE_CONFIG_DIALOG* d = open();
  type(d, w(d, "pulse.entryBegin"), "12");
  {
    // The slot now holds another sensor of the same model.
    std::lock_guard guard(sensorPortInfoMutex[kPort]);
    TextField_copy(handler().serialNumber, "80499999");
  }
  const int before = count("CALC:GATE:BEG:DEL");
  click(d, "pulse.btnApply");
  // The dialog checks the serial number it was opened for, so the same model with another number
  // is refused and nothing is sent.
  EXPECT_NE(pulseConfigDialog_errorText().find("removed or replaced"), std::string::npos);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(count("CALC:GATE:BEG:DEL"), before);
}

TEST_F(PulseConfigDialogGuiTest, ASensorRejectionIsListedAndTheDialogStaysOpen) {
  plug("P804");
  PULSE_CONFIG_DIALOG* d = open();
  // 500 W lies within the sensor's power range, which the dialog checks,
  // but beyond the trigger levels the sensor itself takes.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w(d, "pulse.chkLevelAuto")), FALSE);
  drainMainLoop();
  type(d, w(d, "pulse.levelValue"), "500");
  gtk_button_set_label(GTK_BUTTON(w(d, "pulse.levelUnits")), "W");
  // The label was set without a click, so the unit flag is set to match it. The level is then read
  // in watts.
  d->configUnitIsdBm = false;
  click(d, "pulse.btnApply");
  ASSERT_TRUE(applied(d));
  const std::string error = pulseConfigDialog_errorText();
  // The reply starts with a header line, and each rejected parameter is listed on its own indented
  // line. The whole text stays within kRejectionTextLimit.
  EXPECT_EQ(error.rfind("Parameter Errors occured in the sensor.\n\r", 0), 0U) << error;
  EXPECT_NE(error.find("  Trigger Level is not valid\n\r"), std::string::npos) << error;
  EXPECT_LE(error.size(), kRejectionTextLimit);
  EXPECT_TRUE(shown(d));
}

// 416 dBm is 10^38.6 W, beyond a float: it used to pass as equal to the
// sensor's maximum and reach the sensor as "TRIG:LEV inf".
TEST_F(PulseConfigDialogGuiTest, ATriggerLevelBeyondAFloatIsRefusedWithItsFieldNamed) {
  plug("P804");
  PULSE_CONFIG_DIALOG* d = open();
  // Discards earlier commands, so the final check sees only what this test might send.
  configurationSent();
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w(d, "pulse.chkLevelAuto")), FALSE);
  drainMainLoop();
  d->configUnitIsdBm = true;
  // Each value is refused with the trigger level named, no apply starts, and the error is closed
  // before the next value.
  for (const char* typed : {"416", "1e39"}) {
    SCOPED_TRACE(typed);
    type(d, w(d, "pulse.levelValue"), typed);
    click(d, "pulse.btnApply");
    EXPECT_EQ(pulseConfigDialog_errorText().rfind("The trigger level value must be between 0.000000 and ", 0), 0U)
        << pulseConfigDialog_errorText();
    EXPECT_EQ(d->pEntryTarget, w(d, "pulse.levelValue"));
    EXPECT_FALSE(pulseConfigDialog_isApplying(d));
    pulseConfigDialog_closeError();
  }
  // Back in watts, 0.1 passes validation, so the refusal that follows comes from the gate begin.
  d->configUnitIsdBm = false;
  type(d, w(d, "pulse.levelValue"), "0.1");
  type(d, w(d, "pulse.entryBegin"), "1e39");
  click(d, "pulse.btnApply");
  EXPECT_EQ(pulseConfigDialog_errorText().rfind("The gate begin delay value must be between", 0), 0U)
      << pulseConfigDialog_errorText();
  EXPECT_EQ(d->pEntryTarget, w(d, "pulse.entryBegin"));
  EXPECT_TRUE(shown(d));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(configurationSent(), "") << "nothing reached the sensor";
}

TEST_F(PulseConfigDialogGuiTest, CancelAfterEditsSendsAndStoresNothing) {
  plug("P804");
  // A snapshot of the stored file, compared after Cancel.
  const std::string before = storedFile();
  PULSE_CONFIG_DIALOG* d = open();
  configurationSent();
  type(d, w(d, "pulse.entryBegin"), "12");
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w(d, "pulse.chkFreqAuto")), FALSE);
  type(d, w(d, "pulse.freqValue"), "100");
  drainMainLoop();
  click(d, "pulse.btnCancel");
  EXPECT_FALSE(shown(d));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(configurationSent(), "");
  EXPECT_EQ(storedFile(), before);
  // 12 us would read back as "1.2e-05", so the absence of "1.2" shows the edit never reached the
  // sensor.
  EXPECT_EQ(ask("CALC:GATE:BEG:DEL?").find("1.2"), std::string::npos);
}

TEST_F(PulseConfigDialogGuiTest, PlainApplySendsButDoesNotStore) {
  plug("P804");
  // A snapshot of the stored file. Plain Apply must send the begin delay yet leave the file byte
  // for byte the same.
  const std::string before = storedFile();
  PULSE_CONFIG_DIALOG* d = open();
  configurationSent();
  type(d, w(d, "pulse.entryBegin"), "12");
  click(d, "pulse.btnApply");
  ASSERT_TRUE(applied(d));
  EXPECT_EQ(pulseConfigDialog_errorText(), "");
  EXPECT_FALSE(shown(d));
  const std::string sent = configurationSent();
  EXPECT_NE(sent.find("CALC:GATE:BEG:DEL="), std::string::npos) << sent;
  EXPECT_EQ(storedFile(), before) << "Apply alone writes no file";
}

TEST_F(PulseConfigDialogGuiTest, ApplyAndStoreAfterARejectionStoresNothing) {
  plug("P804");
  // When the sensor rejects a parameter, Apply and Store writes no file and keeps the dialog open.
  const std::string before = storedFile();
  PULSE_CONFIG_DIALOG* d = open();
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w(d, "pulse.chkLevelAuto")), FALSE);
  drainMainLoop();
  type(d, w(d, "pulse.levelValue"), "500");
  gtk_button_set_label(GTK_BUTTON(w(d, "pulse.levelUnits")), "W");
  d->configUnitIsdBm = false;
  click(d, "pulse.btnApplyAndStore");
  ASSERT_TRUE(applied(d));
  EXPECT_EQ(pulseConfigDialog_errorText().rfind("Parameter Errors occured in the sensor.", 0), 0U);
  EXPECT_TRUE(shown(d));
  EXPECT_EQ(storedFile(), before);
}

// The file cannot be written (here a folder stands where it belongs): the
// sensor keeps what was applied, but the user is told, the dialog stays
// open, and the system log has a USER_ERROR.
TEST_F(PulseConfigDialogGuiTest, ApplyAndStoreThatCannotWriteTheFileSaysSo) {
  plug("P804");
  const std::filesystem::path file = storedPath();
  // This check guards the removal below against touching anything outside the scratch root.
  ASSERT_EQ(file.string().rfind(root.str(), 0), 0U) << "only the scratch root is touched";
  std::filesystem::remove(file);
  // A non-empty directory now sits at the file's path, so writing the file there fails.
  std::filesystem::create_directories(file / "blocker");
  PULSE_CONFIG_DIALOG* d = open();
  type(d, w(d, "pulse.entryBegin"), "12");
  click(d, "pulse.btnApplyAndStore");
  ASSERT_TRUE(applied(d));
  EXPECT_EQ(pulseConfigDialog_errorText().rfind(
                "The configuration was applied to the sensor,\nbut it could not be stored", 0),
            0U)
      << pulseConfigDialog_errorText();
  EXPECT_TRUE(shown(d));
  EXPECT_NE(root.messages().find("USER_ERROR: The pulse sensor configuration could not be stored."), std::string::npos)
      << root.messages();
  // 12 us reached the sensor even though the file could not be stored.
  EXPECT_EQ(ask("CALC:GATE:BEG:DEL?"), "1.2e-05");
  screenshot(nullptr, "pulse_config_not_stored.png");
  // Removes the directory, so later tests can store the file again.
  std::filesystem::remove_all(file);
}

TEST_F(PulseConfigDialogGuiTest, NextCyclesThroughTheP804FieldsSkippingAutomaticOnes) {
  plug("P804");
  PULSE_CONFIG_DIALOG* d = open();
  // With frequency and period on Auto, unchecking the level's Auto makes the level the first
  // target.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w(d, "pulse.chkLevelAuto")), FALSE);
  drainMainLoop();
  EXPECT_EQ(d->pEntryTarget, w(d, "pulse.levelValue"));
  // Next moves from level to delay, then to gate begin. Two more presses go to gate end and wrap
  // back to level, skipping the automatic fields.
  press(d, "N");
  EXPECT_EQ(d->pEntryTarget, w(d, "pulse.delayValue"));
  EXPECT_TRUE(gtk_widget_get_sensitive(w(d, "btnKeypadMinus")));  // a delay may be negative
  press(d, "N");
  EXPECT_EQ(d->pEntryTarget, w(d, "pulse.entryBegin"));
  press(d, "NN");
  EXPECT_EQ(d->pEntryTarget, w(d, "pulse.levelValue"));
  // The minus key is enabled only for fields that may be negative.
  EXPECT_FALSE(gtk_widget_get_sensitive(w(d, "btnKeypadMinus")));  // a level in watts is not negative
  // Three clicks cycle the level unit to dBm, where negative values are allowed again.
  click(d, "pulse.levelUnits");
  click(d, "pulse.levelUnits");
  click(d, "pulse.levelUnits");
  EXPECT_EQ(text(d, "pulse.levelUnits"), "dBm");
  EXPECT_TRUE(gtk_widget_get_sensitive(w(d, "btnKeypadMinus")));
  screenshot(d, "pulse_dialog_p804_gate.png");
}

TEST_F(PulseConfigDialogGuiTest, AQuestionableSensorShowsZerosOnThePulseView) {
  // From the sensor to the screen: while the sensor flags its pulse readings
  // questionable (bit 0x200), the handler reads them as 0 and the view shows
  // zeros instead of the last good values.
  initColors();
  // The view needs colours and fonts loaded before it is built in its own top-level window.
  loadFonts();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* container = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(window), container);
  CGTKPowerDisplay view;
  ASSERT_TRUE(initPulseDisplay(container, &view, true));
  gtk_widget_show_all(window);
  // Prepares the view to show pulse values from kPort.
  CGTKPowerDisplay_preparePulse(&view, 0, kPort, 30);
  plug("P804");
  ASSERT_EQ(sim->control("set usb1 prd 0.000123").substr(0, 2), "OK");
  ASSERT_EQ(sim->control("set usb1 gatemean 0.5").substr(0, 2), "OK");
  const auto reading = [] { return sensorPortHandler_getSensorMeasurements(kPort); };
  // Waits until the handler has read the new period, so the view shows sensor values rather than
  // defaults.
  ASSERT_TRUE(runUntil([&] { return std::fabs(reading().prdVal - 0.000123F) < 1e-9F; }));
  CGTKPowerDisplay_updatePulseMeasurements(&view, reading());
  const auto shown = [&](const char* id) {
    GtkWidget* w = PulseDisplay_lookup(&view, id);
    return w != nullptr ? std::string(gtk_label_get_text(GTK_LABEL(w))) : std::string("<missing>");
  };
  // 0.000123 s shows as " 123.00", and a gated mean of 0.5 shows as "  500.0".
  EXPECT_EQ(shown("pulse.valuePeriod"), " 123.00");
  EXPECT_EQ(shown("pulse.valueGatedMean"), "  500.0");
  ASSERT_EQ(sim->control("set usb1 questionable 512").substr(0, 2), "OK");
  // Both readings must drop to 0 before the view is updated again.
  ASSERT_TRUE(runUntil([&] { return reading().prdVal == 0.0F && reading().gateMean == 0.0F; }));
  CGTKPowerDisplay_updatePulseMeasurements(&view, reading());
  EXPECT_EQ(shown("pulse.valuePeriod"), " 0.0000");
  EXPECT_EQ(shown("pulse.valueDuty"), "0.00");
  EXPECT_EQ(shown("pulse.valueGatedMean"), " 0.0000");
  EXPECT_EQ(shown("pulse.valueGatedMax"), " 0.0000");
  // The window belongs to this test, not to the fixture, so the test destroys it.
  gtk_widget_destroy(window);
}

TEST_F(PulseConfigDialogGuiTest, TheConfigurationButtonOpensTheVariantOfTheSensorInItsPort) {
  plug("P804");
  PulseConfigRequest request;
  request.channel = kPort;
  TextField_copy(request.title, "P804: 80412345");
  // Calls the configuration button's callback with a request for kPort. The callback picks the
  // dialog variant from the sensor in that port, not from the title.
  callbackPulseConfig(nullptr, &request);
  drainMainLoop();
  ASSERT_TRUE(shown(&gPulseConfigDlgP804));
  EXPECT_FALSE(shown(&gPulseConfigDlgP803));
  EXPECT_EQ(text(&gPulseConfigDlgP804, "pulse.labelTitle"), "P804: 80412345");
  // The dialog takes both its title and its channel from the request.
  EXPECT_EQ(gPulseConfigDlgP804.channel, kPort);
  // The dialog shows what the sensor has: the simulated P804 starts with
  // automatic frequency, period and level, pulse gate, rising edge.
  EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w(&gPulseConfigDlgP804, "pulse.chkFreqAuto"))));
  EXPECT_FALSE(gtk_widget_get_visible(w(&gPulseConfigDlgP804, "pulse.freqValue")));
  EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w(&gPulseConfigDlgP804, "pulse.radioPulseGate"))));
  EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w(&gPulseConfigDlgP804, "pulse.radioRising"))));
  EXPECT_FALSE(gtk_widget_get_visible(w(&gPulseConfigDlgP804, "pulse.stateGrid")));
  click(&gPulseConfigDlgP804, "pulse.btnCancel");
  EXPECT_FALSE(shown(&gPulseConfigDlgP804));
}

}  // namespace
