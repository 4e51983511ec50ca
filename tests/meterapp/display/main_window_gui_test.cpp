// The main window on a (virtual) display: its containers and instances, the
// power display fed through the sensor records, the range buttons and the
// settings file, and screenshots of the main views.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include "configuration.h"
#include "device_fixtures.h"
#include "display_fsm.h"
#include "graph.h"
#include "main_window.h"
#include "meter_style.h"
#include "power_display.h"
#include "simple_timer.h"
#include "text_field.h"
#include "widget_utils.h"
#include "window_test_support.h"

namespace {

// A quiet NaN fed as a forward or reflected reading, which the over-range test expects to leave
// the value rows showing what they showed before.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// These counters are set by the window's click hooks. Nothing resets them between tests, so an
// expected count of 1 holds only while a single test clicks that button.
int unitsClicks = 0;
int settingsClicks = 0;
int infoChannel = -1;  // the channel the last sensor button click asked for
void onUnits(GtkWidget*, gpointer) { ++unitsClicks; }
void onSettings(GtkWidget*, gpointer) { ++settingsClicks; }
// The channel arrives packed into the callback's user-data pointer. The sensor-button test resets
// infoChannel to -1 before each click, so a click that never reaches this hook fails the check.
void onSensorInfo(GtkWidget*, gpointer data) { infoChannel = GPOINTER_TO_INT(data); }

using display_test::drainMainLoop;

// A null widget counts as hidden, so a display that lacks a row reads as not visible instead of
// crashing.
bool visible(GtkWidget* widget) { return widget != nullptr && gtk_widget_get_visible(widget); }

std::string labelText(GtkWidget* label) { return label != nullptr ? gtk_label_get_text(GTK_LABEL(label)) : "<none>"; }

// Reads the foreground colour for the widget's current state flags, so it sees whatever colour the
// style classes apply in that state.
GdkRGBA textColour(GtkWidget* widget) {
  GdkRGBA colour{};
  GtkStyleContext* context = gtk_widget_get_style_context(widget);
  gtk_style_context_get_color(context, gtk_style_context_get_state(context), &colour);
  return colour;
}

// Compares red, green and blue within 0.01 and ignores alpha, which absorbs the rounding between
// CSS colour values and the doubles in GdkRGBA.
bool sameColour(const GdkRGBA& a, const GdkRGBA& b) {
  return std::fabs(a.red - b.red) < 0.01 && std::fabs(a.green - b.green) < 0.01 && std::fabs(a.blue - b.blue) < 0.01;
}

// Counts the replacements of one file (each write renames a ".new" file onto
// it). The other events of a write are watched too: the kernel merges an
// event with an identical one still unread, and only the ".new" events keep
// two renames apart in the queue.
class FileWriteCounter {
 public:
  // Watches the parent directory, not the file: each write replaces the file by a rename, and a
  // watch on the file itself would follow the replaced inode. The descriptor is non-blocking so
  // take() returns as soon as the queue is empty. If inotify_init1 fails, fd_ stays negative and
  // valid() reports false.
  explicit FileWriteCounter(const std::filesystem::path& file) : name_(file.filename().string()) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // The watch descriptor is not kept. Closing fd_ in the destructor removes the watch with it.
    if (fd_ >= 0) inotify_add_watch(fd_, file.parent_path().c_str(), IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO);
  }
  ~FileWriteCounter() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileWriteCounter(const FileWriteCounter&) = delete;
  FileWriteCounter& operator=(const FileWriteCounter&) = delete;
  bool valid() const { return fd_ >= 0; }
  // Drains every queued event and counts only IN_MOVED_TO events that name the watched file.
  // Because the events are consumed, each call counts the replacements since the previous call, or
  // since construction on the first call.
  int take() {
    // The buffer is aligned for inotify_event so the cast below reads each header correctly. One
    // read can return several events, and the outer loop keeps reading until read() fails with the
    // queue empty.
    alignas(inotify_event) char buffer[4096];
    int count = 0;
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      // With IN_NONBLOCK, an empty queue makes read() return -1 instead of waiting. That result,
      // like an end of 0, ends the drain.
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if ((event->mask & IN_MOVED_TO) != 0 && event->len > 0 && name_ == event->name) ++count;
        // Each record is the fixed header followed by len bytes of padded name. Stepping by both
        // lands on the next event in the buffer.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return count;
  }

 private:
  std::string name_;
  int fd_ = -1;
};

// Hides every screen container of the single and the dual layouts, then shows only the ones given.
// A screenshot therefore contains exactly one view. Draining the main loop lets GTK apply the
// visibility changes before the caller measures or captures anything.
void showOnly(std::initializer_list<GtkWidget*> screens) {
  const MAIN_WINDOW& w = entireScreen;
  for (GtkWidget* s : {w.singleSensorContainer, w.noConnectionScreen, w.singleMeasurementView, w.singleChannel1Screen,
                       w.singleChannel1ScreenGraph, w.singleChannelPulseScreen, w.dualSensorContainer}) {
    gtk_widget_hide(s);
  }
  for (std::size_t i = 0; i < 2; ++i) {
    for (GtkWidget* s : {w.dualNoConnectionScreens[i], w.dualMeasurementViews[i], w.dualCWChannels[i],
                         w.dualCWChannelsGraph[i], w.dualPWChannels[i]}) {
      gtk_widget_hide(s);
    }
  }
  for (GtkWidget* s : screens) gtk_widget_show(s);
  drainMainLoop();
}

// Ports 0 and 1 use the serial handlers' records, and ports 2 and up use the USB handlers' records
// at index port - 2. The model, power pair and serial are written under that port's mutex. The
// status is set after the guard's scope ends, so the mutex is already released by then.
void identify(int port, const char* model, const char* serial, float maxPower) {
  {
    std::lock_guard guard(sensorPortInfoMutex[static_cast<std::size_t>(port)]);
    auto& identity = port < 2 ? sensorSerialHandlerData[static_cast<std::size_t>(port)].sensorIdentity
                              : sensorUsbHandlerData[static_cast<std::size_t>(port - 2)].sensorIdentity;
    auto& number = port < 2 ? sensorSerialHandlerData[static_cast<std::size_t>(port)].serialNumber
                            : sensorUsbHandlerData[static_cast<std::size_t>(port - 2)].serialNumber;
    TextField_copy(identity.sensorModel, model);
    // The power pair is {0.001, maxPower}. The auto-range and over-range tests pass 250 for this
    // value.
    identity.sensorPower = {0.001F, maxPower};
    TextField_copy(number, serial);
  }
  sensorPortHandler_setSensorStatus(port, isReady, "");
}

// A reading through the port's record, then the display pass's update.
void feed(GtkSensorInstance instance, int port, float forward, float reflected) {
  SENSOR_MEASUREMENTS reading;
  reading.fwdPwrVal = forward;
  reading.rflPwrVal = reflected;
  sensorPortHandler_publishReading(port, reading);  // a fresh reading
  CGTKPowerDisplay* display = &gtkSensor[instance].power;
  CGTKPowerDisplay_setSensorChannel(display, port);
  CGTKPowerDisplay_setSensorLabel(display, 30);
  CGTKPowerDisplay_updateMeasurements(display, sensorPortHandler_getSensorMeasurements(port));
  // Only the graph instances have a graph. Updating it appends the new reading, which the graph
  // views then draw.
  if (display->hasGraph) CGTKTimePowerGraph_update(&display->graph);
  drainMainLoop();
}

using display_test::settle;

// Every screenshot is the whole main window, written into the build's artifact directory under the
// given name.
void saveScreenshot(const char* name) {
  display_test::saveWindowScreenshot(entireScreen.mainWindow, R9050_ARTIFACT_DIR, name);
}

// The window, its displays and the graph dialog are built once for the whole suite, so every test
// shares the same widgets and global configuration. Per-test state is reset in SetUp, and tests
// that change a display's index restore it themselves.
class MainWindowGuiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // gtk_init_check returns false when no display can be opened. The suite then builds nothing,
    // and SetUp skips each test instead of failing it.
    displayAvailable = gtk_init_check(nullptr, nullptr);
    if (!displayAvailable) return;
    // settingsFile() looks for the settings file inside this scratch root, which lives until
    // TearDownTestSuite.
    root = std::make_unique<test_support::ScratchRoot>();
    setConfigurationFile(nullptr);
    readConfigFile();
    // The resources are looked up relative to the working directory.
    ASSERT_EQ(::chdir(R9050_SOURCE_DIR), 0);
    initColors();
    loadFonts();
    // The hooks route the settings, units and sensor-information clicks to the counters above.
    MainWindowHooks hooks;
    hooks.settingsClicked = G_CALLBACK(onSettings);
    hooks.unitsClicked = G_CALLBACK(onUnits);
    hooks.sensorInfoClicked = G_CALLBACK(onSensorInfo);
    createGTKDisplays(hooks);
    graphSettingsDialog_Create();
    gtk_window_move(GTK_WINDOW(mainWindow), 0, 0);
    drainMainLoop();
  }
  // Only the scratch root is released. The widgets stay alive until the process ends.
  static void TearDownTestSuite() { root.reset(); }
  void SetUp() override {
    if (!displayAvailable) GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
    // The configuration is global and shared by every test. It is restored before each test to
    // watts, with all three rows shown and VSWR as the match type; tests that need dBm, RL or a
    // hidden row set those themselves.
    resetConfigToDefaults();
    configuration_setPowerUnitsIsdBm(false);
    configuration_setDisplayFowardPower(true);
    configuration_setDisplayReflectedPower(true);
    configuration_setDisplayMatch(true);
    configuration_setMatchMeasurementType(rfMatch_VSWR);
  }
  static std::filesystem::path settingsFile() { return *root / configuration_getFileName(); }

  static bool displayAvailable;
  static std::unique_ptr<test_support::ScratchRoot> root;
};
// Definitions of the suite's static members. displayAvailable starts false until SetUpTestSuite
// succeeds.
bool MainWindowGuiTest::displayAvailable = false;
std::unique_ptr<test_support::ScratchRoot> MainWindowGuiTest::root;

TEST_F(MainWindowGuiTest, BuildsHiddenAndTheStartPageShowsOnlyTheSingleNoConnectionPage) {
  EXPECT_TRUE(screenInitComplete);
  ASSERT_NE(mainWindow, nullptr);
  EXPECT_STREQ(gtk_widget_get_name(mainWindow), "mainWindowR9050");
  MainWindow_showStartPage();
  drainMainLoop();
  const MAIN_WINDOW& w = entireScreen;
  EXPECT_TRUE(visible(w.singleSensorContainer));
  EXPECT_TRUE(visible(w.noConnectionScreen));
  // SCOPED_TRACE names the widget, so a failure says which container was unexpectedly visible.
  for (GtkWidget* hidden : {w.singleMeasurementView, w.singleChannel1Screen, w.singleChannel1ScreenGraph,
                            w.singleChannelPulseScreen, w.dualSensorContainer, w.dualNoConnectionScreens[0],
                            w.dualNoConnectionScreens[1], w.dualMeasurementViews[0], w.dualMeasurementViews[1]}) {
    SCOPED_TRACE(gtk_widget_get_name(hidden));
    EXPECT_FALSE(visible(hidden));
  }
  EXPECT_EQ(labelText(gtkSensor[gtkSensorSingleNoConnection].noConnection.title), "No Sensor Detected");
  saveScreenshot("screen_no_connection.png");
}

TEST_F(MainWindowGuiTest, EveryInstanceHasItsContainerLayoutIndexAndName) {
  struct Expected {
    GtkSensorInstance instance;
    const char* container;
    int displayIndex;
    bool graph;
    const char* name;
  } const cases[] = {
      {gtkSensorSingleChannel1, "singleChannel1Screen", 0, false, "CW Mode Full"},
      {gtkSensorSingleChannel1withGraph, "singleChannel1ScreenGraph", 0, true, "CW Mode Full (Graph)"},
      {gtkSensorDualChannel1, "dualCWChannels[0]", 0, false, "CW Mode Upper"},
      {gtkSensorDualChannel1withGraph, "dualCWChannelsGraph[0]", 0, true, "CW Mode Upper (Graph)"},
      {gtkSensorDualChannel2, "dualCWChannels[1]", 1, false, "CW Mode Lower"},
      {gtkSensorDualChannel2withGraph, "dualCWChannelsGraph[1]", 1, true, "CW Mode Lower (Graph)"},
      {gtkSensorSinglePulse, "singleChannelPulseScreen", 0, false, ""},
      {gtkSensorDualPulseChannel1, "dualPWChannels[0]", 0, false, ""},
      {gtkSensorDualPulseChannel2, "dualPWChannels[1]", 1, false, ""},
      {gtkSensorSingleNoConnection, "noConnectionScreen", 0, false, "Single Display No Connection"},
      {gtkSensorDualNoConnectionCh1, "dualNoConnectionScreens[0]", 0, false, "Upper Display No Connection"},
      {gtkSensorDualNoConnectionCh2, "dualNoConnectionScreens[1]", 1, false, "Lower Display No Connection"},
  };
  // The branches follow the enum order. Instances up to gtkSensorDualChannel2withGraph are CW
  // power displays and are checked in full. Those from gtkSensorSingleNoConnection on are
  // no-connection pages. The pulse instances in between are checked only for their container and
  // stored display index.
  for (const Expected& e : cases) {
    SCOPED_TRACE(e.container);
    GtkWidget* container = MainWindow_instanceContainer(e.instance);
    ASSERT_NE(container, nullptr);
    EXPECT_STREQ(gtk_widget_get_name(container), e.container);
    EXPECT_STREQ(displayInstanceTable[e.instance].name, e.name);
    const CGTKSensorDisplay& display = gtkSensor[e.instance];
    if (e.instance <= gtkSensorDualChannel2withGraph) {
      EXPECT_EQ(display.power.container, container);
      EXPECT_EQ(CGTKPowerDisplay_getDisplayIndex(&display.power), e.displayIndex);
      EXPECT_EQ(display.power.hasGraph, e.graph);
      ASSERT_NE(display.power.fwdRFPower.container, nullptr);
      EXPECT_EQ(gtk_widget_get_parent(display.power.fwdRFPower.container), container);
      EXPECT_EQ(labelText(display.power.fwdRFPower.label), "FWD:");
      EXPECT_EQ(labelText(display.power.rflRFPower.label), "RFL:");
      // The CW displays are built without a configuration button in their title.
      EXPECT_EQ(display.power.title.configButton, nullptr);
    } else if (e.instance >= gtkSensorSingleNoConnection) {
      EXPECT_EQ(display.noConnection.container, container);
      ASSERT_NE(display.noConnection.title, nullptr);
      EXPECT_EQ(gtk_widget_get_parent(display.noConnection.title), container);
      EXPECT_NE(display.noConnection.descriptionBuffer, nullptr);
    } else {
      EXPECT_EQ(display.power.container, container);
      EXPECT_EQ(display.power.displayIndex, e.displayIndex);
    }
  }
  // The layout: the full-screen value row sits at y 70, the graph views' at 50.
  int x = -1;
  int y = -1;
  // Reads the x and y child properties of the value row inside its view container. Only y is
  // checked: 70 for the full-screen forward row, and 155 for the reflected row of the graph view.
  gtk_container_child_get(GTK_CONTAINER(entireScreen.singleChannel1Screen),
                          gtkSensor[gtkSensorSingleChannel1].power.fwdRFPower.container, "x", &x, "y", &y, nullptr);
  EXPECT_EQ(y, 70);
  gtk_container_child_get(GTK_CONTAINER(entireScreen.singleChannel1ScreenGraph),
                          gtkSensor[gtkSensorSingleChannel1withGraph].power.rflRFPower.container, "x", &x, "y", &y,
                          nullptr);
  EXPECT_EQ(y, 155);
}

TEST_F(MainWindowGuiTest, FindChildByCaseInsensitivePrefixDepthFirst) {
  // The tree is outerBox > inner grid > frame > TargetDeep, with targetLater as outerBox's second
  // child. TargetDeep therefore comes first in depth-first order, even though it is nested deeper.
  GtkWidget* grid = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_name(grid, "outerBox");
  GtkWidget* frame = gtk_frame_new(nullptr);
  GtkWidget* deep = gtk_label_new("x");
  gtk_widget_set_name(deep, "TargetDeep");
  gtk_container_add(GTK_CONTAINER(frame), deep);
  GtkWidget* later = gtk_button_new();
  gtk_widget_set_name(later, "targetLater");
  GtkWidget* inner = gtk_grid_new();
  gtk_grid_attach(GTK_GRID(inner), frame, 0, 0, 1, 1);
  gtk_container_add(GTK_CONTAINER(grid), inner);
  gtk_container_add(GTK_CONTAINER(grid), later);
  // Sinking the floating reference gives the test ownership of the tree, so the unref below
  // destroys it.
  g_object_ref_sink(grid);
  struct Case {
    const char* name;
    GtkWidget* expected;
  } const cases[] = {
      {"target", deep},          // first in depth-first order
      {"TARGETL", later},        // case-insensitive
      {"outer", grid},           // the widget itself
      {"targetDeeper", nullptr}, // longer than every name
      {"nothing", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find_child(grid, c.name), c.expected);
  }
  g_object_unref(grid);
  // Widget names containing brackets match too, with the query in upper case.
  EXPECT_EQ(find_child(mainWindow, "DUALCWCHANNELSGRAPH[1]"), entireScreen.dualCWChannelsGraph[1]);
  EXPECT_EQ(find_child(nullptr, "x"), nullptr);
}

TEST_F(MainWindowGuiTest, EachScaleClickIsStoredOnceInTheFile) {
  // Auto on, row 5, is set before the counter exists, so the write this causes is not counted.
  configuration_setRfPowerScale({true, 5}, 0, 0);
  CGTKPowerDisplay* display = &gtkSensor[gtkSensorSingleChannel1].power;
  CGTKPowerDisplay_updateScale(display);
  FileWriteCounter writes(settingsFile());
  ASSERT_TRUE(writes.valid());
  struct Click {
    GtkWidget* button;
    // A manual step turns auto off: Up from {auto, 5} gives {manual, 6}, and Down brings it back
    // to row 5. AutoOn toggles auto, first on and then off, keeping the row.
    rfPowerScale expected;
  } const clicks[] = {
      {display->scaleControlsFwd.gtkScaleUp, {false, 6}},
      {display->scaleControlsFwd.gtkScaleDown, {false, 5}},
      {display->scaleControlsFwd.gtkScaleAutoOn, {true, 5}},
      {display->scaleControlsFwd.gtkScaleAutoOn, {false, 5}},
  };
  for (const Click& c : clicks) {
    gtk_button_clicked(GTK_BUTTON(c.button));
    drainMainLoop();
    // Every click must replace the file exactly once. The stored value and the display's own copy
    // must both match the expected scale.
    EXPECT_EQ(writes.take(), 1);
    EXPECT_EQ(configuration_getRfPowerScale(0, 0), c.expected);
    EXPECT_EQ(display->scaleFwd, c.expected);
  }
  // What the file holds is what a restart reads.
  readConfigFile();
  EXPECT_EQ(configuration_getRfPowerScale(0, 0), (rfPowerScale{false, 5}));
  EXPECT_EQ(configuration_getRfPowerScale(0, 1), (rfPowerScale{true, kDefaultScaleIndex}));
}

TEST_F(MainWindowGuiTest, AutoRangeStoresOnlyWhenTheRowChanges) {
  identify(0, "C602A100", "12345678", 250.0F);
  configuration_setRfPowerScale({true, 5}, 0, 0);
  CGTKPowerDisplay* display = &gtkSensor[gtkSensorSingleChannel1].power;
  CGTKPowerDisplay_updateScale(display);
  FileWriteCounter writes(settingsFile());
  // With auto on at row 5, 1.5 W moves the forward row to 4, shown as 1.5000 W. The 0 W reflected
  // reading also moves its row, so the file is replaced twice.
  feed(gtkSensorSingleChannel1, 0, 1.5F, 0.0F);
  EXPECT_EQ(labelText(display->fwdRFPower.value), " 1.5000");
  EXPECT_EQ(labelText(display->fwdRFPower.unitsButtonLabel), "W");
  EXPECT_EQ(configuration_getRfPowerScale(0, 0), (rfPowerScale{true, 4}));
  // The reflected row moved too (0 W: the mW row 0).
  EXPECT_EQ(writes.take(), 2);
  // Repeating the same reading leaves both rows where they are, so nothing is written.
  for (int pass = 0; pass < 5; ++pass) feed(gtkSensorSingleChannel1, 0, 1.5F, 0.0F);
  EXPECT_EQ(writes.take(), 0);
  // At 1.5 mW only the forward row moves (the value now in mW), giving one write.
  feed(gtkSensorSingleChannel1, 0, 0.0015F, 0.0F);
  EXPECT_EQ(labelText(display->fwdRFPower.value), " 1.5000");
  EXPECT_EQ(labelText(display->fwdRFPower.unitsButtonLabel), "mW");
  EXPECT_EQ(writes.take(), 1);
}

TEST_F(MainWindowGuiTest, OverRangeIsRedAndNaNLeavesTheRows) {
  identify(0, "C602A100", "12345678", 250.0F);
  // A manual row 3 in mW cannot show 2.5 W. The value reads "Range" in red, the row title turns
  // red too, and the Up button stays visible for stepping the range.
  configuration_setRfPowerScale({false, 3}, 0, 0);
  CGTKPowerDisplay* display = &gtkSensor[gtkSensorSingleChannel1].power;
  CGTKPowerDisplay_updateScale(display);
  feed(gtkSensorSingleChannel1, 0, 2.5F, 0.1F);
  EXPECT_EQ(labelText(display->fwdRFPower.value), "  Range");
  EXPECT_EQ(labelText(display->fwdRFPower.unitsButtonLabel), "mW");
  EXPECT_TRUE(sameColour(textColour(display->fwdRFPower.value), textColorRed));
  EXPECT_TRUE(sameColour(textColour(display->fwdRFPower.label), textColorRed));
  EXPECT_TRUE(visible(display->scaleControlsFwd.gtkScaleUp));
  // In range again: white value, grey title.
  feed(gtkSensorSingleChannel1, 0, 1.5F, 0.1F);
  EXPECT_EQ(labelText(display->fwdRFPower.value), " 1500.0");
  EXPECT_TRUE(sameColour(textColour(display->fwdRFPower.value), textColorWhite));
  EXPECT_TRUE(sameColour(textColour(display->fwdRFPower.label), textColorLightGrey));
  const std::string match = labelText(display->match.value);
  // A NaN forward reading changes neither the forward value nor the match, and a NaN reflected
  // reading also leaves the forward value as it was.
  feed(gtkSensorSingleChannel1, 0, kNaN, 0.5F);
  EXPECT_EQ(labelText(display->fwdRFPower.value), " 1500.0");
  EXPECT_EQ(labelText(display->match.value), match);
  feed(gtkSensorSingleChannel1, 0, 1.0F, kNaN);
  EXPECT_EQ(labelText(display->fwdRFPower.value), " 1500.0");
}

TEST_F(MainWindowGuiTest, DbmMatchTypesAndRowFlagsFollowTheSettings) {
  identify(0, "C602A100", "12345678", 250.0F);
  CGTKPowerDisplay* display = &gtkSensor[gtkSensorSingleChannel1].power;
  configuration_setPowerUnitsIsdBm(true);
  configuration_setMatchMeasurementType(rfMatch_RL);
  configuration_setDisplayReflectedPower(false);
  feed(gtkSensorSingleChannel1, 0, 1.0F, 0.01F);
  // In dBm, 1 W is 10·log10(1000 mW) = 30.00 dBm, and the scale buttons are hidden.
  EXPECT_EQ(labelText(display->fwdRFPower.value), "  30.00");
  EXPECT_EQ(labelText(display->fwdRFPower.unitsButtonLabel), "dBm");
  EXPECT_FALSE(visible(display->scaleControlsFwd.gtkScaleUp));
  // The reflected row is hidden because its display flag was turned off above.
  EXPECT_FALSE(visible(display->rflRFPower.container));
  EXPECT_EQ(labelText(display->match.label), "RL:");
  // RL from 0.01 W reflected over 1 W forward is 10·log10(0.01) = -20, shown as -20.00 dB.
  EXPECT_EQ(labelText(display->match.value), " -20.00");
  EXPECT_EQ(labelText(display->match.unitsButtonLabel), "dB");
  gtk_button_clicked(GTK_BUTTON(display->fwdRFPower.unitsButton));
  EXPECT_EQ(unitsClicks, 1);
  GtkWidget* settings = find_child(mainWindow, "settingsButton");
  ASSERT_NE(settings, nullptr);
  EXPECT_STREQ(MeterStyle_controlName(settings), "Settings");
  gtk_button_clicked(GTK_BUTTON(settings));
  EXPECT_EQ(settingsClicks, 1);
}

TEST_F(MainWindowGuiTest, SensorLabelAndNoConnectionTexts) {
  CGTKPowerDisplay* display = &gtkSensor[gtkSensorDualChannel2].power;
  // Port 3 is the second USB handler record. With an empty model the label is still built and
  // carries the serial.
  identify(3, "", "87654321", 100.0F);
  CGTKPowerDisplay_setSensorChannel(display, 3);
  CGTKPowerDisplay_setSensorLabel(display, 30);
  EXPECT_EQ(labelText(display->title.sensorButtonLabel), "P80x: 87654321");
  EXPECT_TRUE(sameColour(textColour(display->title.sensorButtonLabel), textColorClickable));
  // Once the port is set not ready, the same label call shows "Connecting..." in place of the
  // sensor name.
  sensorPortHandler_setSensorStatus(3, notReady, "");
  CGTKPowerDisplay_setSensorLabel(display, 30);
  EXPECT_EQ(labelText(display->title.sensorButtonLabel), "Connecting...");
  CGTKNoConnectionDisplay* page = &gtkSensor[gtkSensorDualNoConnectionCh2].noConnection;
  CGTKNoConnectionDisplay_setConnecting_withPort(page, "USB 2");
  EXPECT_EQ(labelText(page->title), "Connecting...");
  GtkTextIter start;
  GtkTextIter end;
  gtk_text_buffer_get_bounds(page->descriptionBuffer, &start, &end);
  gchar* text = gtk_text_buffer_get_text(page->descriptionBuffer, &start, &end, FALSE);
  EXPECT_STREQ(text, "A Precision CW & Pulse sensor on port USB 2 is powering on and initializing. Please wait.");
  g_free(text);
}

// A reading as the port's record holds it `age_ms` after it was taken
// (sequence 0: none since the sensor was attached).
SENSOR_MEASUREMENTS readingOfAge(float forward, float reflected, std::uint32_t age_ms, std::uint64_t sequence = 7) {
  // readingTime_ms is set age_ms before getTime_ms(), so the display sees the reading as that old.
  SENSOR_MEASUREMENTS m;
  m.fwdPwrVal = forward;
  m.rflPwrVal = reflected;
  m.readingTime_ms = getTime_ms() - age_ms;
  m.readingSequence = sequence;
  return m;
}

TEST_F(MainWindowGuiTest, AReadingThatIsNotFreshShowsGreyDashesAndSaysWhy) {
  const MAIN_WINDOW& w = entireScreen;
  struct Case {
    GtkSensorInstance instance;
    std::initializer_list<GtkWidget*> screens;
    const char* picture;
  } const cases[] = {
      {gtkSensorSingleChannel1,
       {w.singleSensorContainer, w.singleMeasurementView, w.singleChannel1Screen},
       "screen_single_cw_no_reading.png"},
      {gtkSensorSingleChannel1withGraph,
       {w.singleSensorContainer, w.singleMeasurementView, w.singleChannel1ScreenGraph},
       "screen_single_cw_graph_no_reading.png"},
      {gtkSensorDualChannel2,
       {w.dualSensorContainer, w.dualMeasurementViews[0], w.dualCWChannels[0], w.dualMeasurementViews[1],
        w.dualCWChannels[1]},
       "screen_dual_cw_no_reading.png"},
      {gtkSensorDualChannel2withGraph,
       {w.dualSensorContainer, w.dualMeasurementViews[0], w.dualCWChannelsGraph[0], w.dualMeasurementViews[1],
        w.dualCWChannelsGraph[1]},
       "screen_dual_cw_graph_no_reading.png"},
  };
  // Port 0 is identified once. Every case binds its display to that port.
  identify(0, "C602A100", "12345678", 250.0F);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picture);
    showOnly(c.screens);
    CGTKPowerDisplay* display = &gtkSensor[c.instance].power;
    CGTKPowerDisplay_setSensorChannel(display, 0);
    // 22 here, where feed() passes 30 to the same call.
    CGTKPowerDisplay_setSensorLabel(display, 22);
    const auto update = [&](const SENSOR_MEASUREMENTS& m) {
      CGTKPowerDisplay_updateMeasurements(display, m);
      drainMainLoop();
    };
    const auto expectNumbers = [&] {
      EXPECT_EQ(labelText(display->fwdRFPower.value), " 10.000");
      EXPECT_EQ(labelText(display->rflRFPower.value), " 1.0000");
      // 10 W forward and 1 W reflected give Γ = √0.1 ≈ 0.316, so VSWR = 1.316 / 0.684 ≈ 1.92. Only
      // the first six characters are compared.
      EXPECT_EQ(labelText(display->match.value).substr(0, 6), "   1.9");  // VSWR 1.92
      for (const gtkPowerDisplay_RFPower* row : {&display->fwdRFPower, &display->rflRFPower, &display->match}) {
        EXPECT_TRUE(sameColour(textColour(row->value), textColorWhite));
      }
      EXPECT_FALSE(visible(display->notice));
    };
    const auto expectDashes = [&](const char* notice) {
      for (const gtkPowerDisplay_RFPower* row : {&display->fwdRFPower, &display->rflRFPower, &display->match}) {
        EXPECT_EQ(labelText(row->value), kNoReadingText);
        EXPECT_TRUE(sameColour(textColour(row->value), textColorLightGrey));
        EXPECT_TRUE(sameColour(textColour(row->label), textColorLightGrey));
      }
      EXPECT_TRUE(visible(display->notice));
      EXPECT_EQ(labelText(display->notice), notice);
    };

    // Each step passes the record straight to the display, without publishing it first, so the age
    // and sequence are exactly as set here.
    update(readingOfAge(10.0F, 1.0F, 0));
    expectNumbers();
    // The sensor went silent: its last numbers are more than 3 s old.
    update(readingOfAge(10.0F, 1.0F, 3500));
    expectDashes("No reading from the sensor");
    // The two graph-less views are captured in the silent state, and the graph views later in the
    // stale over-range state. Both states show dashes.
    if (c.instance == gtkSensorDualChannel2 || c.instance == gtkSensorSingleChannel1) {
      settle();
      saveScreenshot(c.picture);
    }
    // The first fresh reading brings the numbers back.
    update(readingOfAge(10.0F, 1.0F, 100));
    expectNumbers();
    // A sensor just attached, whose record still holds the previous one's
    // numbers: nothing of them is shown.
    update(readingOfAge(25.0F, 2.0F, 0, 0));
    expectDashes("Waiting for the first reading");
    // An over-range value goes grey too, and red again once fresh.
    update(readingOfAge(400.0F, 1.0F, 0));
    EXPECT_TRUE(sameColour(textColour(display->fwdRFPower.value), textColorRed));
    // At 5000 ms old, an over-range value is dashed in grey like any other stale value.
    update(readingOfAge(400.0F, 1.0F, 5000));
    expectDashes("No reading from the sensor");
    if (c.instance == gtkSensorSingleChannel1withGraph || c.instance == gtkSensorDualChannel2withGraph) {
      settle();
      saveScreenshot(c.picture);
    }
    update(readingOfAge(10.0F, 1.0F, 0));
    expectNumbers();
  }
}

TEST_F(MainWindowGuiTest, DbmAboveOneKilowattIsShownWhole) {
  // A 5000 W sensor, so 1100 W is within its range.
  identify(0, "C604", "12345678", 5000.0F);
  configuration_setPowerUnitsIsdBm(true);
  CGTKPowerDisplay* display = &gtkSensor[gtkSensorSingleChannel1].power;
  feed(gtkSensorSingleChannel1, 0, 1100.0F, 0.0F);
  // 1100 W is 10·log10(1,100,000 mW) ≈ 60.41 dBm, still shown with two decimals. The 0 W reflected
  // reading is shown as -60.00.
  EXPECT_EQ(labelText(display->fwdRFPower.value), "  60.41");
  EXPECT_EQ(labelText(display->rflRFPower.value), " -60.00");
}

// The full-screen views show channel 1 or channel 2: the sensor button asks
// for the information of the channel shown at the click.
TEST_F(MainWindowGuiTest, TheSensorButtonOpensTheInformationOfTheChannelShown) {
  for (GtkSensorInstance instance : {gtkSensorSingleChannel1, gtkSensorSingleChannel1withGraph, gtkSensorDualChannel1,
                                     gtkSensorDualChannel2withGraph}) {
    SCOPED_TRACE(instance);
    CGTKPowerDisplay* display = &gtkSensor[instance].power;
    // The built index is restored after the loop, because the displays are shared with later
    // tests.
    const int built = CGTKPowerDisplay_getDisplayIndex(display);
    // The sequence 1, 0, 1 changes the channel in both directions and then back, so each click
    // must follow the latest index.
    for (int channel : {1, 0, 1}) {
      CGTKPowerDisplay_setDisplayIndex(display, channel);
      infoChannel = -1;
      gtk_button_clicked(GTK_BUTTON(display->title.sensorButton));
      EXPECT_EQ(infoChannel, channel);
    }
    CGTKPowerDisplay_setDisplayIndex(display, built);
  }
}

// The graph settings dialog is titled with the sensor of the graph's channel.
TEST_F(MainWindowGuiTest, TheGraphDialogIsTitledWithTheChannelsSensor) {
  // The dialog was built in SetUpTestSuite. Each case shows it for a display bound to a port and
  // reads the title.
  ASSERT_TRUE(graphSettingsDialog_isBuilt());
  identify(1, "C604", "11112222", 250.0F);
  // Port 1 is the second serial record, and port 2 is the first USB record.
  identify(2, "P804", "80412345", 250.0F);
  struct Case {
    GtkSensorInstance instance;
    int channel;
    int port;
    const char* title;
  } const cases[] = {
      {gtkSensorSingleChannel1withGraph, 1, 1, "C604: 11112222"},
      {gtkSensorSingleChannel1withGraph, 0, 2, "P804: 80412345"},
      {gtkSensorDualChannel2withGraph, 1, 1, "C604: 11112222"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    CGTKPowerDisplay* display = &gtkSensor[c.instance].power;
    CGTKPowerDisplay_setDisplayIndex(display, c.channel);
    CGTKPowerDisplay_setSensorChannel(display, c.port);
    graphSettingsDialog_Show(&display->graph);
    drainMainLoop();
    GtkWidget* title = graphSettingsDialog_lookup("graphSettingsLabelTitle");
    EXPECT_EQ(labelText(title), c.title);
    // Cancelling closes the dialog before the next case shows it again.
    gtk_button_clicked(GTK_BUTTON(graphSettingsDialog_lookup("graphSettingsButton_cancel")));
    drainMainLoop();
  }
  // The single graph display goes back to its built index 0. The dual lower graph display was set
  // to 1, which is already its built index.
  CGTKPowerDisplay_setDisplayIndex(&gtkSensor[gtkSensorSingleChannel1withGraph].power, 0);
}

TEST_F(MainWindowGuiTest, ScreenshotsOfTheCwViews) {
  identify(0, "C602A100", "12345678", 250.0F);
  identify(1, "C601B", "20231107", 1000.0F);
  // Auto at row 7 for both channels' forward and reflected scales. Only the three graph-less
  // displays are refreshed from it.
  configuration_setRfPowerScale({true, 7}, 0, 0);
  configuration_setRfPowerScale({true, 7}, 0, 1);
  configuration_setRfPowerScale({true, 7}, 1, 0);
  configuration_setRfPowerScale({true, 7}, 1, 1);
  for (GtkSensorInstance i : {gtkSensorSingleChannel1, gtkSensorDualChannel1, gtkSensorDualChannel2}) {
    CGTKPowerDisplay_updateScale(&gtkSensor[i].power);
  }
  const MAIN_WINDOW& w = entireScreen;
  showOnly({w.singleSensorContainer, w.singleMeasurementView, w.singleChannel1Screen});
  feed(gtkSensorSingleChannel1, 0, 100.0F, 1.0F);
  // 100 W forward and 1 W reflected give Γ = 0.1, so VSWR = 1.1 / 0.9 ≈ 1.22.
  EXPECT_EQ(labelText(gtkSensor[gtkSensorSingleChannel1].power.match.value), "   1.22");
  saveScreenshot("screen_single_cw.png");

  showOnly({w.dualSensorContainer, w.dualMeasurementViews[0], w.dualCWChannels[0], w.dualMeasurementViews[1],
            w.dualCWChannels[1]});
  feed(gtkSensorDualChannel1, 0, 12.34F, 0.056F);
  feed(gtkSensorDualChannel2, 1, 612.0F, 3.2F);
  saveScreenshot("screen_dual_cw.png");

  // The graph layouts (the graph itself draws into the space left for it).
  showOnly({w.singleSensorContainer, w.singleMeasurementView, w.singleChannel1ScreenGraph});
  feed(gtkSensorSingleChannel1withGraph, 0, 100.0F, 1.0F);
  saveScreenshot("screen_single_cw_graph.png");
  showOnly({w.dualSensorContainer, w.dualMeasurementViews[0], w.dualCWChannelsGraph[0], w.dualMeasurementViews[1],
            w.dualCWChannelsGraph[1]});
  feed(gtkSensorDualChannel1withGraph, 0, 12.34F, 0.056F);
  feed(gtkSensorDualChannel2withGraph, 1, 612.0F, 3.2F);
  saveScreenshot("screen_dual_cw_graph.png");

  // A manual row 3 with 2.5 W forward puts the single view over range, as in the over-range test,
  // for the last screenshot.
  configuration_setRfPowerScale({false, 3}, 0, 0);
  CGTKPowerDisplay_updateScale(&gtkSensor[gtkSensorSingleChannel1].power);
  showOnly({w.singleSensorContainer, w.singleMeasurementView, w.singleChannel1Screen});
  feed(gtkSensorSingleChannel1, 0, 2.5F, 0.0F);
  saveScreenshot("screen_single_over_range.png");
}

}  // namespace
