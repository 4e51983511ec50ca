// Every dialog and panel of the meter as the user sees it: opened the way the
// user opens it (picture buttons found by their accessible names), drawn, and
// held against the meter's style: a black ground, touchable controls amber on
// black, every shown button named, nothing a finger touches under 48 pixels.
// Runs on a (virtual) display; the pictures are saved as artifacts.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "about_dialog.h"
#include "app_callbacks.h"
#include "channel_dialog.h"
#include "configuration.h"
#include "device_paths.h"
#include "display_fsm.h"
#include "display_update.h"
#include "ethernet_dialogs.h"
#include "graph.h"
#include "gtk_screenshot.h"
#include "main_window.h"
#include "meter_style.h"
#include "pulse_config_dialog.h"
#include "pulse_config_logic.h"
#include "scratch_root.h"
#include "serial_config.h"
#include "serial_settings_dialog.h"
#include "sensor_data.h"
#include "settings_menu.h"
#include "text_field.h"
#include "warning_dialog.h"
#include "widget_utils.h"

namespace {

struct Rgb {
  int r;
  int g;
  int b;
};

Rgb fromStyle(const MeterStyleColour& c) { return {c.red, c.green, c.blue}; }

int distance(const Rgb& a, const Rgb& b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); }

std::string show(const Rgb& c) {
  char text[32];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
  return text;
}

// A window drawn into memory, pixel by pixel.
class Picture {
 public:
  explicit Picture(GtkWidget* toplevel)
      : surface_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, gtk_widget_get_allocated_width(toplevel),
                                            gtk_widget_get_allocated_height(toplevel))) {
    cairo_t* cr = cairo_create(surface_);
    gtk_widget_draw(toplevel, cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface_);
  }
  ~Picture() { cairo_surface_destroy(surface_); }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  int width() const { return cairo_image_surface_get_width(surface_); }
  int height() const { return cairo_image_surface_get_height(surface_); }
  Rgb at(int x, int y) const {
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    const auto* pixel = reinterpret_cast<const std::uint32_t*>(data + y * cairo_image_surface_get_stride(surface_)) + x;
    return {static_cast<int>((*pixel >> 16) & 0xFF), static_cast<int>((*pixel >> 8) & 0xFF),
            static_cast<int>(*pixel & 0xFF)};
  }
  // The colour most pixels of the rectangle have.
  Rgb mostCommon(const GdkRectangle& area) const {
    std::map<std::uint32_t, int> counts;
    forEach(area, [&counts](const Rgb& c) { ++counts[(c.r << 16) | (c.g << 8) | c.b]; });
    std::uint32_t best = 0;
    int bestCount = -1;
    for (const auto& [colour, count] : counts) {
      if (count > bestCount) {
        best = colour;
        bestCount = count;
      }
    }
    return {static_cast<int>(best >> 16), static_cast<int>((best >> 8) & 0xFF), static_cast<int>(best & 0xFF)};
  }
  // How many pixels of the rectangle are within `tolerance` of `colour`.
  int count(const GdkRectangle& area, const Rgb& colour, int tolerance) const {
    int n = 0;
    forEach(area, [&](const Rgb& c) { n += distance(c, colour) <= tolerance ? 1 : 0; });
    return n;
  }
  void save(const std::string& name) const {
    const std::string path = std::string(R9050_ARTIFACT_DIR) + "/dialog_style/" + name + ".png";
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    EXPECT_EQ(cairo_surface_write_to_png(surface_, path.c_str()), CAIRO_STATUS_SUCCESS) << path;
  }

 private:
  void forEach(const GdkRectangle& area, const std::function<void(const Rgb&)>& visit) const {
    for (int y = std::max(area.y, 0); y < std::min(area.y + area.height, height()); ++y) {
      for (int x = std::max(area.x, 0); x < std::min(area.x + area.width, width()); ++x) visit(at(x, y));
    }
  }
  cairo_surface_t* surface_;
};

// Every widget under `widget`, the dialogs' own inner parts (action areas,
// the button inside a combo box) included.
void collect(GtkWidget* widget, std::vector<GtkWidget*>& out) {
  out.push_back(widget);
  if (!GTK_IS_CONTAINER(widget)) return;
  gtk_container_forall(
      GTK_CONTAINER(widget),
      [](GtkWidget* child, gpointer list) { collect(child, *static_cast<std::vector<GtkWidget*>*>(list)); }, &out);
}

std::vector<GtkWidget*> shownWidgets(GtkWidget* toplevel) {
  std::vector<GtkWidget*> all;
  collect(toplevel, all);
  std::vector<GtkWidget*> shown;
  for (GtkWidget* w : all) {
    if (gtk_widget_is_visible(w) && gtk_widget_get_mapped(w)) shown.push_back(w);
  }
  return shown;
}

std::string describe(GtkWidget* w) {
  std::string text = G_OBJECT_TYPE_NAME(w);
  text += std::string(" #") + gtk_widget_get_name(w);
  if (GTK_IS_BUILDABLE(w) && gtk_buildable_get_name(GTK_BUILDABLE(w)) != nullptr) {
    text += std::string(" ") + gtk_buildable_get_name(GTK_BUILDABLE(w));
  }
  const std::string name = MeterStyle_controlName(w);
  if (!name.empty()) text += " \"" + name + "\"";
  return text;
}

// Where `widget` lies in its toplevel's picture.
GdkRectangle areaOf(GtkWidget* widget) {
  int x = 0;
  int y = 0;
  gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget), 0, 0, &x, &y);
  return {x, y, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget)};
}

// The shown button of `toplevel` with this accessible name (its label, for a
// button with text), or nullptr.
GtkWidget* buttonNamed(GtkWidget* toplevel, const std::string& name) {
  for (GtkWidget* w : shownWidgets(toplevel)) {
    if (GTK_IS_BUTTON(w) && MeterStyle_controlName(w) == name) return w;
  }
  return nullptr;
}

bool isTouchTarget(GtkWidget* w) { return GTK_IS_BUTTON(w) || GTK_IS_ENTRY(w) || GTK_IS_COMBO_BOX(w); }

void drain() { test_support::drainGtkMainLoop(); }

class DialogStyleGuiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    displayAvailable = gtk_init_check(nullptr, nullptr);
    if (!displayAvailable) return;
    root = new test_support::ScratchRoot();
    // The resources are looked up relative to the working directory.
    ASSERT_EQ(::chdir(R9050_SOURCE_DIR), 0);
    SerialConfig_registerWithSettingsFile();
    ASSERT_EQ(setConfigurationFile(DevicePath::kSettingsFile), 0);
    readConfigFile();
    loadBatteryImages();
    initColors();
    loadFonts();
    MainWindowHooks hooks;
    hooks.closeWindow = closeAppWindow;
    hooks.fillTopStrip = DisplayUpdate_placeBatteryIndicator;
    hooks.settingsClicked = G_CALLBACK(settingsCallback);
    createGTKDisplays(hooks);
    AppSettingsMenu_create(mainWindow, AppSettingsMenuHooks{});
    graphSettingsDialog_Create();
    pulseConfigDialog_Create(&gPulseConfigDlgP803, ModelP803);
    pulseConfigDialog_Create(&gPulseConfigDlgP804, ModelP804);
    MainWindow_showStartPage();
    drain();
  }
  static void TearDownTestSuite() {
    delete root;
    root = nullptr;
  }
  void SetUp() override {
    if (!displayAvailable) GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
  }

  // The checks every dialog must pass; `button` is the accessible name (or
  // label) of one button whose colours are compared with the style.
  static void checkDialog(GtkWidget* toplevel, const std::string& picture, const std::string& button) {
    ASSERT_NE(toplevel, nullptr) << picture;
    gtk_window_present(GTK_WINDOW(toplevel));
    ASSERT_TRUE(test_support::waitUntilPainted(toplevel)) << picture;
    const Picture shot(toplevel);
    shot.save(picture);
    SCOPED_TRACE(picture);

    const Rgb black = fromStyle(kMeterStyleBackground);
    const Rgb amber = fromStyle(kMeterStyleClickable);
    const GdkRectangle whole{0, 0, shot.width(), shot.height()};
    EXPECT_LE(distance(shot.mostCommon(whole), black), 6) << "ground " << show(shot.mostCommon(whole));

    GtkWidget* sample = buttonNamed(toplevel, button);
    ASSERT_NE(sample, nullptr) << "no shown button named \"" << button << "\"";
    const GdkRectangle area = areaOf(sample);
    EXPECT_LE(distance(shot.mostCommon(area), black), 40) << button << " ground " << show(shot.mostCommon(area));
    // Its text or picture (and its frame) in amber: a few dozen pixels of it.
    EXPECT_GE(shot.count(area, amber, 30), 40) << button << " has no amber";

    for (GtkWidget* w : shownWidgets(toplevel)) {
      // A combo box's own button is presented as the combo box: the box
      // carries the name.
      const bool insideCombo = !GTK_IS_COMBO_BOX(w) && gtk_widget_get_ancestor(w, GTK_TYPE_COMBO_BOX) != nullptr;
      if ((GTK_IS_BUTTON(w) && !insideCombo) || GTK_IS_COMBO_BOX(w)) {
        EXPECT_STRNE(MeterStyle_controlName(w), "") << "unnamed " << describe(w);
      }
      if (!isTouchTarget(w)) continue;
      EXPECT_GE(gtk_widget_get_allocated_width(w), kMeterStyleTouchSize) << describe(w);
      EXPECT_GE(gtk_widget_get_allocated_height(w), kMeterStyleTouchSize) << describe(w);
    }
  }

  // Labels of a dialog that are not values: light grey.
  static void checkLabelColour(GtkWidget* label, const Rgb& colour) {
    ASSERT_NE(label, nullptr);
    const Picture shot(gtk_widget_get_toplevel(label));
    EXPECT_GE(shot.count(areaOf(label), colour, 30), 20) << describe(label) << " not " << show(colour);
  }

  static GtkWidget* openFromPanel(const char* name) {
    AppSettingsMenu_show();
    drain();
    GtkWidget* button = buttonNamed(AppSettingsMenu_window(), name);
    if (button == nullptr) return nullptr;
    gtk_button_clicked(GTK_BUTTON(button));
    drain();
    return button;
  }

  static bool displayAvailable;
  static test_support::ScratchRoot* root;
};
bool DialogStyleGuiTest::displayAvailable = false;
test_support::ScratchRoot* DialogStyleGuiTest::root = nullptr;

GtkWidget* toplevelTitled(const std::string& title) {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* w = windows; w != nullptr; w = w->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(w->data));
    if (t != nullptr && title == t && gtk_widget_get_visible(GTK_WIDGET(w->data))) found = GTK_WIDGET(w->data);
  }
  g_list_free(windows);
  return found;
}

TEST_F(DialogStyleGuiTest, TheStyleSheetIsRegisteredOnceForTheScreen) {
  EXPECT_EQ(MeterStyle_install(), 0) << "the main window registers it";
  EXPECT_EQ(MeterStyle_install(), 0);
}

TEST_F(DialogStyleGuiTest, ChannelQuestion) {
  ChannelDialog_ask(sensorPort_Serial1);
  drain();
  GtkWidget* dialog = toplevelTitled(ChannelDialog_title(sensorPort_Serial1));
  checkDialog(dialog, "channel_question", "OK");
  gtk_button_clicked(GTK_BUTTON(buttonNamed(dialog, "OK")));
  drain();
}

TEST_F(DialogStyleGuiTest, SettingsPanel) {
  AppSettingsMenu_show();
  drain();
  GtkWidget* panel = AppSettingsMenu_window();
  checkDialog(panel, "settings_panel", "Ethernet settings");
  for (const char* name : {"Ethernet settings", "RS-232 settings", "About"}) {
    EXPECT_NE(buttonNamed(panel, name), nullptr) << name;
  }
  // A check box's text is touchable: amber.
  checkLabelColour(gtk_bin_get_child(GTK_BIN(AppSettingsMenu_control("Forward"))), fromStyle(kMeterStyleClickable));
  AppSettingsMenu_hide();
}

TEST_F(DialogStyleGuiTest, EthernetInformationAndSettings) {
  ASSERT_NE(openFromPanel("Ethernet settings"), nullptr);
  ETHCONFIG_S* c = EthernetDialogs_current();
  ASSERT_NE(c, nullptr);
  checkDialog(c->infoDialog, "ethernet_info", "OK");
  checkLabelColour(c->infoLabelIP1, fromStyle(kMeterStyleLabel));
  gtk_button_clicked(GTK_BUTTON(c->infoConfigure));
  drain();
  c = EthernetDialogs_current();
  ASSERT_NE(c, nullptr);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(c->radioStatic), TRUE);
  drain();
  checkDialog(c->settingsDialog, "ethernet_settings", "Apply");
  checkLabelColour(c->labelAddress, fromStyle(kMeterStyleLabel));
  gtk_button_clicked(GTK_BUTTON(c->cancel));
  drain();
}

TEST_F(DialogStyleGuiTest, Rs232Settings) {
  ASSERT_NE(openFromPanel("RS-232 settings"), nullptr);
  SERCONFIG_S* s = SerialSettingsDialog_current();
  ASSERT_NE(s, nullptr);
  checkDialog(s->dialog, "rs232_settings", "Cancel");
  checkLabelColour(s->labelSpeed, fromStyle(kMeterStyleLabel));
  gtk_button_clicked(GTK_BUTTON(s->cancel));
  drain();
}

TEST_F(DialogStyleGuiTest, AboutAndRegulatory) {
  ASSERT_NE(openFromPanel("About"), nullptr);
  aboutDialog* a = AboutDialog_current();
  ASSERT_NE(a, nullptr);
  checkDialog(a->dialog, "about", "OK");
  // The meter's own values in white.
  checkLabelColour(a->labelModelStr, fromStyle(kMeterStyleValue));
  checkLabelColour(a->labelWebStr, fromStyle(kMeterStyleValue));
  checkLabelColour(a->labelVisaStr, fromStyle(kMeterStyleValue));
  gtk_button_clicked(GTK_BUTTON(a->regulatory));
  drain();
  ASSERT_NE(a->textDialog, nullptr);
  checkDialog(a->textDialog, "regulatory", "OK");
  gtk_button_clicked(GTK_BUTTON(a->ok));
  drain();
}

TEST_F(DialogStyleGuiTest, SensorInformation) {
  {
    std::lock_guard guard(sensorPortInfoMutex[sensorPort_Serial1]);
    auto& handler = sensorSerialHandlerData[0];
    TextField_copy(handler.sensorIdentity.sensorModel, "C604");
    TextField_copy(handler.serialNumber, "60412345");
  }
  sensorDisplays[0].sensorPort = sensorPort_Serial1;
  callbackSensorInfo(nullptr, GINT_TO_POINTER(0));
  drain();
  GtkWidget* dialog = toplevelTitled("Sensor Information");
  checkDialog(dialog, "sensor_information", "OK");
  gtk_button_clicked(GTK_BUTTON(buttonNamed(dialog, "OK")));
  drain();
  sensorDisplays[0].sensorPort = sensorPort_None;
  sensorPortHandler_resetSensorInformation(sensorPort_Serial1);
}

TEST_F(DialogStyleGuiTest, Warning) {
  WarningDialog warning;
  WarningDialog_create(&warning, mainWindow, "The battery is almost empty.");
  WarningDialog_show(&warning);
  WarningDialog_handleState(&warning);
  drain();
  checkDialog(warning.dialog, "warning", "OK");
  WarningDialog_close(&warning);
  WarningDialog_handleState(&warning);
}

TEST_F(DialogStyleGuiTest, GraphSettings) {
  graphSettingsDialog_Show(CGTKPowerDisplay_getGraph(gtkSensorSingleChannel1withGraph));
  drain();
  GtkWidget* dialog = graphSettingsDialog_lookup("graphSettingsDialog");
  checkDialog(dialog, "graph_settings", "Apply");
  gtk_widget_hide(dialog);
  drain();
}

TEST_F(DialogStyleGuiTest, PulseConfigurationDialogs) {
  struct Case {
    const char* picture;
    bool triggeredGates;
  } const cases[] = {{"pulse_p803", false}, {"pulse_p804", true}};
  for (const auto& c : cases) {
    SENSOR_CONFIGS configuration = initializePulseConfig();
    configuration.bSupportsTriggeredGates = c.triggeredGates;
    pulseConfigDialog_Show(configuration, 2, "P80x: style");
    drain();
    PULSE_CONFIG_DIALOG& d = c.triggeredGates ? gPulseConfigDlgP804 : gPulseConfigDlgP803;
    checkDialog(d.dialog, c.picture, "Apply");
    gtk_widget_hide(d.dialog);
    drain();
  }
}

TEST_F(DialogStyleGuiTest, PictureButtonsOfTheMainWindowAreNamed) {
  GtkWidget* window = mainWindow;
  ASSERT_NE(window, nullptr);
  std::vector<GtkWidget*> all;
  collect(window, all);
  std::map<std::string, int> names;
  for (GtkWidget* w : all) {
    // Buttons with a text say what they do; the picture buttons must be told.
    if (!GTK_IS_BUTTON(w) || WidgetUtils_buttonLabel(w) != nullptr) continue;
    const std::string name = MeterStyle_controlName(w);
    EXPECT_FALSE(name.empty()) << "unnamed " << describe(w);
    ++names[name];
  }
  for (const char* name : {"Settings", "Range up", "Range down", "Automatic range", "Pulse configuration"}) {
    EXPECT_GT(names[name], 0) << name;
  }
}

}  // namespace

namespace {

// Everything a finger touches on the measurement views, as they are shown:
// the buttons with and without text (range up, down, automatic, the pulse
// configuration gear, the settings button, the units, the graph's power,
// "Auto" and "Clear") and the pulse view's tabs. Each says what it does to a
// screen reader and is at least 48 x 48 pixels.
TEST_F(DialogStyleGuiTest, EveryControlOfTheMeasurementViewsIsNamedAndFingerSized) {
  struct View {
    const char* name;
    std::vector<GtkWidget*> screens;
    int buttons;  // at least this many shown
    int tabs;
  } const views[] = {
      {"single_cw", {entireScreen.singleChannel1Screen}, 9, 0},
      {"single_cw_graph", {entireScreen.singleChannel1ScreenGraph}, 12, 0},
      {"dual_cw_graph", {entireScreen.dualCWChannelsGraph[0], entireScreen.dualCWChannelsGraph[1]}, 24, 0},
      {"single_pulse", {entireScreen.singleChannelPulseScreen}, 6, 0},
      {"dual_pulse", {entireScreen.dualPWChannels[0], entireScreen.dualPWChannels[1]}, 12, 6},
  };
  // With VSWR (the default the views were made with) the match row's units
  // button has no text: a button that must be told its name.
  ASSERT_EQ(configuration_getMatchMeasurementType(), rfMatch_VSWR);
  for (const auto& view : views) {
    SCOPED_TRACE(view.name);
    MainWindow_showStartPage();
    gtk_widget_hide(entireScreen.noConnectionScreen);
    // Each screen with the containers above it, and nothing else of them.
    for (GtkWidget* screen : view.screens) {
      gtk_widget_show_all(screen);
      for (GtkWidget* up = gtk_widget_get_parent(screen); up != nullptr; up = gtk_widget_get_parent(up)) {
        gtk_widget_show(up);
      }
    }
    ASSERT_TRUE(test_support::waitUntilPainted(mainWindow));
    const Picture shot(mainWindow);
    shot.save(std::string("measurement_") + view.name);
    int buttons = 0;
    int tabs = 0;
    for (GtkWidget* w : shownWidgets(mainWindow)) {
      GtkWidget* target = nullptr;
      if (GTK_IS_BUTTON(w)) {
        // A view is shown with a sensor only, whose model the title button
        // reads; every other button names what it does.
        GtkWidget* label = WidgetUtils_buttonLabel(w);
        const bool sensorTitle = std::string(gtk_widget_get_name(w)) == "sensorButton";
        if (sensorTitle && label != nullptr) gtk_label_set_text(GTK_LABEL(label), "C604: 60412345");
        EXPECT_STRNE(MeterStyle_controlName(w), "") << "unnamed " << describe(w);
        target = w;
        ++buttons;
      } else if (GTK_IS_NOTEBOOK(gtk_widget_get_parent(w)) &&
                 gtk_notebook_page_num(GTK_NOTEBOOK(gtk_widget_get_parent(w)), w) < 0) {
        // A notebook's tab: its label is the least of what the finger hits.
        target = w;
        ++tabs;
      }
      if (target == nullptr) continue;
      EXPECT_GE(gtk_widget_get_allocated_width(target), kMeterStyleTouchSize) << describe(target);
      EXPECT_GE(gtk_widget_get_allocated_height(target), kMeterStyleTouchSize) << describe(target);
    }
    EXPECT_GE(buttons, view.buttons) << "the view's buttons are not shown";
    EXPECT_GE(tabs, view.tabs) << "the view's tabs are not shown";
  }
  MainWindow_showStartPage();
}

}  // namespace
