// The pulse views in a real GTK on a (virtual) display: built from their
// builder files, fed readings of a USB port whose configuration and limits
// the test sets, and read back through their labels.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "configuration.h"
#include "device_fixtures.h"
#include "main_window.h"
#include "power_display.h"
#include "sensor_manager.h"
#include "simple_timer.h"
#include "text_field.h"
#include "widget_utils.h"
#include "window_test_support.h"

namespace {

// The USB port whose record, sensorUsbHandlerData[0], the fixture fills in.
constexpr int kPort = sensorPort_USB1;

using display_test::drainMainLoop;

// Returns a marker string instead of crashing, so a missing id shows up in the failure message.
std::string label(const CGTKPowerDisplay& d, const char* id) {
  GtkWidget* w = PulseDisplay_lookup(&d, id);
  if (w == nullptr) return "<missing " + std::string(id) + ">";
  // A units button's text is its child label, which the view writes.
  if (GTK_IS_BUTTON(w)) w = WidgetUtils_buttonLabel(w);
  return w != nullptr ? gtk_label_get_text(GTK_LABEL(w)) : "<no label>";
}

// Checks only the widget's own flag, so a widget inside a hidden parent still counts as visible.
bool visible(const CGTKPowerDisplay& d, const char* id) {
  GtkWidget* w = PulseDisplay_lookup(&d, id);
  return w != nullptr && gtk_widget_get_visible(w) != FALSE;
}

// Drawn on screen: the widget and every parent up to the view are visible.
bool drawn(const CGTKPowerDisplay& d, const char* id) {
  GtkWidget* w = PulseDisplay_lookup(&d, id);
  return w != nullptr && gtk_widget_is_visible(w) != FALSE;
}

// The thresholds allow for a theme colour that is not exactly pure red.
bool red(const CGTKPowerDisplay& d, const char* id) {
  GtkWidget* w = PulseDisplay_lookup(&d, id);
  if (w == nullptr) return false;
  GdkRGBA colour{};
  gtk_style_context_get_color(gtk_widget_get_style_context(w), GTK_STATE_FLAG_NORMAL, &colour);
  return colour.red > 0.9 && colour.green < 0.1 && colour.blue < 0.1;
}

// Compares red, green and blue within 0.01 each. Alpha is ignored.
bool coloured(const CGTKPowerDisplay& d, const char* id, const GdkRGBA& want) {
  GtkWidget* w = PulseDisplay_lookup(&d, id);
  if (w == nullptr) return false;
  GdkRGBA colour{};
  gtk_style_context_get_color(gtk_widget_get_style_context(w), GTK_STATE_FLAG_NORMAL, &colour);
  return std::fabs(colour.red - want.red) < 0.01 && std::fabs(colour.green - want.green) < 0.01 &&
         std::fabs(colour.blue - want.blue) < 0.01;
}

// Writes identity under the info mutex, then writes configuration under the config mutex. The
// locks are taken one after the other, not nested. Configuration is reset to defaults first, so
// states left over from an earlier call do not stay enabled. Only the first numStates states are
// enabled.
void setUsbSensor(bool triggeredGates, int numStates) {
  {
    std::lock_guard guard(sensorPortInfoMutex[kPort]);
    auto& identity = sensorUsbHandlerData[0].sensorIdentity;
    identity.sensorPower = {0.001F, 10.0F};  // over range from 12 W
    TextField_copy(identity.sensorModel, "P804");
    TextField_copy(sensorUsbHandlerData[0].serialNumber, "80412345");
    sensorUsbHandlerData[0].sensorStatus.status = isReady;
  }
  std::lock_guard guard(sensorPortConfigMutex[kPort]);
  SENSOR_CONFIGS& c = sensorUsbHandlerData[0].sensorConfigs;
  c = SENSOR_CONFIGS{};
  c.bSupportsTriggeredGates = true;
  c.bModelIsTriggeredGates = triggeredGates;
  c.numStates = static_cast<std::uint8_t>(numStates);
  for (int i = 0; i < numStates; ++i) c.pulseStates[static_cast<std::size_t>(i)].bEnabled = true;
}

// Feeds a detected-sensor mask to the sensor manager. The tests use 0x10 for one sensor, and 0x30
// when two must be active.
void setActiveSensors(std::uint32_t detected) {
  CONNECTED_SENSORS record;
  record.detectedSensors = detected;
  record.detectedSensorsChanged = 0x33;
  SensorManager_UpdatePhysicalSensors(&record, true);
}

SENSOR_MEASUREMENTS pulseReading() {
  SENSOR_MEASUREMENTS m;
  m.fwdPwrVal = 1.0F;
  m.rflPwrVal = 0.01F;
  m.freqVal = 1.0e9F;
  m.prdVal = 0.000123F;
  m.prfVal = 8130.0F;
  m.widthVal = 0.0001F;
  m.dutyCycleVal = 10.0F;
  m.gateMean = 0.5F;
  m.gateMax = 2.0F;
  m.gateMin = 0.25F;
  m.pulseStates[0] = {0.1F, 0.3F, 0.2F};  // min, max, mean
  m.pulseStates[1] = {1.0F, 3.0F, 2.0F};
  m.pulseStates[2] = {5.0F, 5.0F, 5.0F};
  m.pulseStates[3] = {6.0F, 6.0F, 6.0F};
  // Taken just now: a reading the view shows as numbers.
  m.readingTime_ms = getTime_ms();
  // A nonzero sequence, since sequence 0 means no reading yet.
  m.readingSequence = 1;
  return m;
}

// container is the screen that createSensorScreen made, and display is the pulse view built into
// it.
struct View {
  GtkWidget* container = nullptr;
  CGTKPowerDisplay display;
};

// GTK, the window and both views are built once for the whole suite. Configuration and the sensor
// manager are rebuilt for each test.
class PulseDisplayGuiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without a display, this returns early and every test is skipped in SetUp.
    displayAvailable = gtk_init_check(nullptr, nullptr);
    if (!displayAvailable) return;
    // Builder files and fonts are loaded by relative paths, so the working directory must be the
    // source tree.
    ASSERT_EQ(::chdir(R9050_SOURCE_DIR), 0);  // "./resources/..."
    initColors();
    loadFonts();
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(window, "mainWindowR9050");
    gtk_window_set_default_size(GTK_WINDOW(window), 1024, 768);
    setWidgetFgAndBgColors(window, &textColorWhite, &bgColorBlack);
    GtkWidget* screen = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(window), screen);
    // Both screens sit at the same place. show() keeps exactly one of them visible.
    full.container = createSensorScreen(screen, 0, 80, 1024, 688, "singleChannelPulseScreen");
    half.container = createSensorScreen(screen, 0, 80, 1024, 344, "dualPWChannels[0]");
    // The results are kept and asserted in SetUp, so each test reports a failed build.
    fullBuilt = initPulseDisplay(full.container, &full.display, true);
    halfBuilt = initPulseDisplay(half.container, &half.display, false);
    gtk_widget_show_all(window);
    // Lets pending GTK work run before anything reads the widgets.
    drainMainLoop();
  }

  // Order matters here. The scratch root exists before the configuration file is set and read, and
  // the sensor manager exists before sensors are reported. Both views are bound to channel 0 on
  // the USB port with watt units.
  void SetUp() override {
    if (!displayAvailable) GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
    ASSERT_TRUE(fullBuilt);
    ASSERT_TRUE(halfBuilt);
    root = std::make_unique<test_support::ScratchRoot>();
    ASSERT_EQ(setConfigurationFile(nullptr), 0);
    readConfigFile();
    configuration_setPowerUnitsIsdBm(false);
    SensorManager_Create();
    setActiveSensors(0x10);
    setUsbSensor(false, 0);
    for (View* v : {&full, &half}) CGTKPowerDisplay_preparePulse(&v->display, 0, kPort, 30);
    show(full);
  }

  // Destroys the manager created in SetUp, then lets queued GTK callbacks finish before the next
  // test.
  void TearDown() override {
    SensorManager_Destroy();
    drainMainLoop();
  }

  static void show(View& v) {
    // Only one container is visible, which decides what drawn() reports.
    gtk_widget_set_visible(full.container, &v == &full);
    gtk_widget_set_visible(half.container, &v == &half);
  }

  static void update(View& v, const SENSOR_MEASUREMENTS& m) {
    CGTKPowerDisplay_updatePulseMeasurements(&v.display, m);
    // Label and style changes are applied through the main loop, so it is drained before
    // assertions.
    drainMainLoop();
  }

  static void screenshot(const std::string& name) {
    display_test::saveWindowScreenshot(window, R9050_ARTIFACT_DIR, name.c_str());
  }

  // Shared by every test through the suite's lifetime. Only root is per test.
  inline static bool displayAvailable = false;
  inline static bool fullBuilt = false;
  inline static bool halfBuilt = false;
  inline static GtkWidget* window = nullptr;
  inline static View full;
  inline static View half;
  std::unique_ptr<test_support::ScratchRoot> root;
};

TEST_F(PulseDisplayGuiTest, EveryIdOfBothBuilderFilesIsBound) {
  for (const CGTKPowerDisplay* d : {&full.display, &half.display}) {
    EXPECT_NE(d->title.configButton, nullptr);
    EXPECT_NE(d->pGridGated, nullptr);
    EXPECT_NE(d->pGridState, nullptr);
    for (const auto& s : d->stateArray) {
      EXPECT_NE(s.mean, nullptr);
      EXPECT_NE(s.scaleControls.gtkScaleAutoOn, nullptr);
    }
  }
  for (const char* tab : {"pulse.tabValues", "pulse.tabStates", "pulse.tabGatedPower"}) {
    EXPECT_NE(PulseDisplay_lookup(&half.display, tab), nullptr) << tab;
  }
}

// The default setup has no triggered gates and no states, so the gated values are drawn and the
// state rows are not.
TEST_F(PulseDisplayGuiTest, TimingRowsAndFrequencyOfThePulseGateModel) {
  update(full, pulseReading());
  EXPECT_EQ(label(full.display, "pulse.valuePeriod"), " 123.00");
  EXPECT_EQ(label(full.display, "pulse.unitsPeriod"), "us");
  EXPECT_EQ(label(full.display, "pulse.valueRepeat"), "  8.130");
  EXPECT_EQ(label(full.display, "pulse.unitsRepeat"), "KHz");
  EXPECT_EQ(label(full.display, "pulse.valueDuty"), "10.00");
  EXPECT_EQ(label(full.display, "pulse.unitsDuty"), "%");
  EXPECT_EQ(label(full.display, "pulse.valueFreq"), " 1000.00");
  EXPECT_EQ(label(full.display, "pulse.unitsFreq"), "MHz");
  EXPECT_EQ(label(full.display, "pulse.valueFwd"), " 1.0000");
  EXPECT_TRUE(drawn(full.display, "pulse.valueGatedMean"));
  EXPECT_FALSE(drawn(full.display, "pulse.valueMean1"));
  EXPECT_TRUE(visible(full.display, "pulse.btnConfig"));
  screenshot("pulse_single_gated.png");
}

TEST_F(PulseDisplayGuiTest, AFrequencyNotMeasuredShowsDashes) {
  SENSOR_MEASUREMENTS m = pulseReading();
  m.freqVal = kSensorNaN;
  // An unmeasured frequency shows dashes and empty units, not a number.
  update(full, m);
  EXPECT_EQ(label(full.display, "pulse.valueFreq"), "---");
  EXPECT_EQ(label(full.display, "pulse.unitsFreq"), "");
}

// Every value of the pulse view, gated page or states page, full or half
// screen, turns to grey dashes with the notice while the reading is not
// fresh, and the numbers come back with the next fresh one.
TEST_F(PulseDisplayGuiTest, AReadingThatIsNotFreshShowsGreyDashesAndSaysWhy) {
  struct Case {
    View* view;
    bool states;
    std::vector<const char*> values;
    const char* picture;
  } const cases[] = {
      {&full,
       false,
       {"pulse.valueFwd", "pulse.valueRfl", "pulse.valuePeriod", "pulse.valueRepeat", "pulse.valueWidth",
        "pulse.valueDuty", "pulse.valueFreq", "pulse.valueGatedMean", "pulse.valueGatedMax", "pulse.valueGatedMin"},
       "pulse_single_gated_no_reading.png"},
      {&half,
       true,
       {"pulse.valueFwd", "pulse.valueRfl", "pulse.valueFreq", "pulse.valueMean1", "pulse.valueMax1", "pulse.valueMin1",
        "pulse.valueMean2", "pulse.valueMin2"},
       "pulse_half_states_no_reading.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picture);
    // Two states are configured. Triggered gates select the states page for the half-screen case
    // only.
    setUsbSensor(c.states, 2);
    show(*c.view);
    const CGTKPowerDisplay& d = c.view->display;
    update(*c.view, pulseReading());
    for (const char* id : c.values) {
      EXPECT_NE(label(d, id), kNoReadingText) << id;
    }
    EXPECT_FALSE(gtk_widget_get_visible(d.notice));
    SENSOR_MEASUREMENTS silent = pulseReading();
    // 3100 ms old is past the 3 s freshness window.
    silent.readingTime_ms -= 3100;
    update(*c.view, silent);
    for (const char* id : c.values) {
      SCOPED_TRACE(id);
      EXPECT_EQ(label(d, id), kNoReadingText);
      EXPECT_TRUE(coloured(d, id, textColorLightGrey));
    }
    EXPECT_TRUE(gtk_widget_get_visible(d.notice));
    EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(d.notice))), "No reading from the sensor");
    if (c.states) {
      EXPECT_TRUE(coloured(d, "pulse.lblState1", textColorLightGrey));
      // State 3 is not configured, so it stays hidden even while everything else shows dashes.
      EXPECT_FALSE(drawn(d, "pulse.valueMean3"));  // a state not measured stays hidden
    }
    screenshot(c.picture);
    // The next fresh reading restores the numbers and the white text.
    update(*c.view, pulseReading());
    for (const char* id : c.values) {
      SCOPED_TRACE(id);
      EXPECT_NE(label(d, id), kNoReadingText);
      EXPECT_TRUE(coloured(d, id, textColorWhite));
    }
    EXPECT_FALSE(gtk_widget_get_visible(d.notice));
  }
}

TEST_F(PulseDisplayGuiTest, DbmAboveOneKilowattIsShownWhole) {
  // Rating 5000 W gives a 6000 W limit, so the 2500 W maximum is not over range.
  configuration_setPowerUnitsIsdBm(true);
  {
    std::lock_guard guard(sensorPortInfoMutex[kPort]);
    sensorUsbHandlerData[0].sensorIdentity.sensorPower = {0.001F, 5000.0F};
  }
  SENSOR_MEASUREMENTS m = pulseReading();
  m.fwdPwrVal = 1100.0F;
  m.gateMean = 1100.0F;
  m.gateMax = 2500.0F;
  m.gateMin = 0.0F;
  update(full, m);
  EXPECT_EQ(label(full.display, "pulse.valueFwd"), "  60.41");
  EXPECT_EQ(label(full.display, "pulse.valueGatedMean"), "  60.41");
  EXPECT_EQ(label(full.display, "pulse.valueGatedMax"), "  63.98");
  // A gated minimum of 0 W is clamped to the -60 dBm floor.
  EXPECT_EQ(label(full.display, "pulse.valueGatedMin"), " -60.00");
}

TEST_F(PulseDisplayGuiTest, TwoStatesShowTheirValuesAndHideStatesThreeAndFour) {
  setUsbSensor(true, 2);
  update(full, pulseReading());
  EXPECT_TRUE(drawn(full.display, "pulse.valueMean1"));
  EXPECT_FALSE(drawn(full.display, "pulse.valueGatedMean"));
  // Automatic range from row 7: state 1's mean of 0.2 W moves it to mW.
  EXPECT_EQ(label(full.display, "pulse.valueMean1"), "  200.0");
  EXPECT_EQ(label(full.display, "pulse.valueMax1"), "  300.0");
  EXPECT_EQ(label(full.display, "pulse.valueMin1"), "  100.0");
  EXPECT_EQ(label(full.display, "pulse.btnUnits1"), "mW");
  EXPECT_EQ(label(full.display, "pulse.valueMean2"), "  2.000");
  EXPECT_EQ(label(full.display, "pulse.btnUnits2"), "W");
  // Arguments are the channel and state index. The moved rows are written back to configuration.
  EXPECT_EQ(configuration_getStatePowerScale(0, 0).scaleIndex, 3U);  // the moved ranges are stored
  EXPECT_EQ(configuration_getStatePowerScale(0, 1).scaleIndex, 5U);
  EXPECT_TRUE(drawn(full.display, "pulse.lblState1"));
  EXPECT_TRUE(drawn(full.display, "pulse.lblState2"));
  for (const char* id : {"pulse.lblState3", "pulse.valueMean3", "pulse.valueMax3", "pulse.valueMin3", "pulse.btnUnits3",
                         "pulse.lblState4", "pulse.valueMean4", "pulse.btnScaleUp4", "pulse.btnScaleAuto4"}) {
    EXPECT_FALSE(visible(full.display, id)) << id;
  }
  // The multi-state mode leaves out the timing rows.
  EXPECT_EQ(full.display.pulseMode, modeSingleMulti);
  EXPECT_FALSE(visible(full.display, "pulse.valuePeriod"));
  EXPECT_TRUE(visible(full.display, "pulse.valueFreq"));
  screenshot("pulse_single_states.png");
  // Configured for four states, the hidden rows come back with their titles.
  setUsbSensor(true, 4);
  update(full, pulseReading());
  for (const char* id : {"pulse.lblState3", "pulse.valueMean3", "pulse.lblState4", "pulse.valueMean4"}) {
    EXPECT_TRUE(drawn(full.display, id)) << id;
  }
}

TEST_F(PulseDisplayGuiTest, GatedMeanOverRangeIsRedWhileMaximumAndMinimumStayWhite) {
  // Manual row 5, whose full scale is about 20 W. The sensor's 10 W rating caps the limit at 12 W.
  configuration_setGatedPowerScale({false, 5}, 0);
  SENSOR_MEASUREMENTS m = pulseReading();
  m.gateMean = 15.0F;  // over the 12 W the sensor allows
  m.gateMax = 5.0F;
  m.gateMin = 1.0F;
  update(full, m);
  // Only the mean is marked. Max and min are printed as numbers and stay white.
  EXPECT_EQ(label(full.display, "pulse.valueGatedMean"), "  Range");
  EXPECT_TRUE(red(full.display, "pulse.valueGatedMean"));
  EXPECT_EQ(label(full.display, "pulse.valueGatedMax"), "  5.000");
  EXPECT_EQ(label(full.display, "pulse.valueGatedMin"), "  1.000");
  EXPECT_FALSE(red(full.display, "pulse.valueGatedMax"));
  EXPECT_FALSE(red(full.display, "pulse.valueGatedMin"));
  EXPECT_EQ(label(full.display, "pulse.btnGatedUnits"), "W");
  // Back in range, the mean is white again.
  m.gateMean = 3.0F;
  update(full, m);
  EXPECT_EQ(label(full.display, "pulse.valueGatedMean"), "  3.000");
  EXPECT_FALSE(red(full.display, "pulse.valueGatedMean"));
}

TEST_F(PulseDisplayGuiTest, DbmOfZeroPowerIsClampedInGatedAndAverageRows) {
  configuration_setPowerUnitsIsdBm(true);
  SENSOR_MEASUREMENTS m = pulseReading();
  m.gateMin = 0.0F;
  m.rflPwrVal = 0.0F;
  m.gateMax = -1.0F;  // a negative reading must not print as NaN either
  update(full, m);
  EXPECT_EQ(label(full.display, "pulse.valueGatedMin"), " -60.00");
  EXPECT_EQ(label(full.display, "pulse.valueGatedMax"), " -60.00");
  // The 0.5 W mean is 10 log10(500 mW) = 26.99 dBm.
  EXPECT_EQ(label(full.display, "pulse.valueGatedMean"), "  26.99");
  EXPECT_EQ(label(full.display, "pulse.btnGatedUnits"), "dBm");
  EXPECT_EQ(label(full.display, "pulse.valueRfl"), " -60.00");
  EXPECT_EQ(label(full.display, "pulse.valueFwd"), "  30.00");
  // dBm hides the range buttons.
  EXPECT_FALSE(visible(full.display, "pulse.btnGatedScaleUp"));
}

TEST_F(PulseDisplayGuiTest, ASecondSensorSwitchesToTheDualModeOnTheNextUpdate) {
  show(half);
  update(half, pulseReading());
  // With one active sensor, the view is in the single mode.
  EXPECT_EQ(half.display.pulseMode, modeSingleSimple);
  setActiveSensors(0x30);
  ASSERT_EQ(SensorInstance_GetActiveCount(), 2);
  // The mode changes at the next update, not when the sensors change.
  update(half, pulseReading());
  EXPECT_EQ(half.display.pulseMode, modeDualSimple);
  EXPECT_TRUE(visible(half.display, "pulse.valuePeriod"));
  const auto fitsHalfScreen = [] {
    int minimum = 0;
    int natural = 0;
    gtk_widget_get_preferred_height(half.display.pulseScreen, &minimum, &natural);
    EXPECT_LE(natural, 344) << "minimum " << minimum;
    return natural <= 344;  // the other channel's view starts below
  };
  // Taken before measuring, so the new fonts affect the preferred height.
  screenshot("pulse_half_values.png");  // also lets the new fonts take their size
  EXPECT_TRUE(fitsHalfScreen());
  // Three states with triggered gates switch to the dual multi-state mode.
  setUsbSensor(true, 3);
  update(half, pulseReading());
  EXPECT_EQ(half.display.pulseMode, modeDualMulti);
  gtk_notebook_set_current_page(GTK_NOTEBOOK(PulseDisplay_lookup(&half.display, "pulse.notebook")), 1);
  screenshot("pulse_half_states.png");
  EXPECT_TRUE(fitsHalfScreen());
}

TEST_F(PulseDisplayGuiTest, QuestionableReadingsOfZeroShowZeros) {
  // The USB handler zeroes the pulse readings while the sensor flags them
  // questionable (bit 0x200); the view shows those zeros, not older values.
  update(full, pulseReading());
  SENSOR_MEASUREMENTS zero = pulseReading();
  zero.prdVal = zero.prfVal = zero.widthVal = zero.dutyCycleVal = 0.0F;
  zero.gateMean = zero.gateMax = zero.gateMin = 0.0F;
  update(full, zero);
  EXPECT_EQ(label(full.display, "pulse.valuePeriod"), " 0.0000");
  EXPECT_EQ(label(full.display, "pulse.valueRepeat"), " 0.0000");
  EXPECT_EQ(label(full.display, "pulse.valueDuty"), "0.00");
  EXPECT_EQ(label(full.display, "pulse.valueGatedMean"), " 0.0000");
  // Zero in automatic mode drops the gated range to the mW row.
  EXPECT_EQ(label(full.display, "pulse.btnGatedUnits"), "mW");
}

TEST_F(PulseDisplayGuiTest, AViewOnASerialPortUsesThatPortsOwnConfiguration) {
  // The USB slot is configured for states, but the view shows port 0: it
  // must take port 0's (empty) configuration, not a neighbour's record.
  setUsbSensor(true, 4);
  // Rebinds the view to a serial port, which reads that port's own configuration.
  CGTKPowerDisplay_preparePulse(&full.display, 0, sensorPort_Serial1, 30);
  update(full, pulseReading());
  EXPECT_EQ(full.display.pulseMode, modeSingleSimple);
  EXPECT_TRUE(drawn(full.display, "pulse.valueGatedMean"));
  // The config button is hidden for a serial port.
  EXPECT_FALSE(visible(full.display, "pulse.btnConfig"));
}

// Clicking scale up turns automatic ranging off and stores the row above the current one.
TEST_F(PulseDisplayGuiTest, GatedRangeButtonsStoreTheGatedScale) {
  configuration_setGatedPowerScale({true, 7}, 0);
  update(full, pulseReading());
  gtk_button_clicked(GTK_BUTTON(PulseDisplay_lookup(&full.display, "pulse.btnGatedScaleUp")));
  const rfPowerScale stored = configuration_getGatedPowerScale(0);
  EXPECT_FALSE(stored.autoScale);
  EXPECT_EQ(stored.scaleIndex, 4U);  // 0.5 W had moved the range to row 3
}

}  // namespace
