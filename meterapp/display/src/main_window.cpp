/*
 * Builds and owns the meter's fixed 1024 by 768 GTK window: a top strip, a settings button, and
 * two overlaid container trees below it, one for a single channel and one split into an upper and
 * a lower half. displayInstanceTable maps each GtkSensorInstance, by position, to a display kind,
 * the MAIN_WINDOW member holding its container and a layout; buildInstances walks it to create the
 * display in gtkSensor at the same index, and MainWindow_instanceContainer resolves the same
 * member pointers. createGTKDisplays builds everything, shows it, then hides every screen, so
 * callers reveal one screen at a time, starting with MainWindow_showStartPage.
 */
#include "main_window.h"

#include "configuration.h"
#include "log_manager.h"
#include "meter_style.h"
#include "settings_menu.h"
#include "widget_utils.h"

// Set only at the end of createGTKDisplays, so it stays null while the window is being built.
GtkWidget* mainWindow = nullptr;
// Becomes true as the last step of createGTKDisplays, after every screen is built and hidden;
// being atomic, it can be polled from another thread.
std::atomic<bool> screenInitComplete{false};
// Widget pointers of every container; createGTKDisplays clears it before rebuilding.
MAIN_WINDOW entireScreen;
// One display per GtkSensorInstance, indexed by its value; whether power or noConnection is filled
// follows the kind in that instance's table row.
std::array<CGTKSensorDisplay, gtkSensorInstanceCount> gtkSensor;

// clang-format off
const std::array<DisplayInstancePlan, gtkSensorInstanceCount> displayInstanceTable = {{
    {DisplayKind::power, &MAIN_WINDOW::singleChannel1Screen, nullptr, 0, layoutSingleChannel, 0, "CW Mode Full"},
    {DisplayKind::power, &MAIN_WINDOW::singleChannel1ScreenGraph, nullptr, 0, layoutSingleChannelWithGraph, 0, "CW Mode Full (Graph)"},
    {DisplayKind::power, nullptr, &MAIN_WINDOW::dualCWChannels, 0, layoutDualChannel, 0, "CW Mode Upper"},
    {DisplayKind::power, nullptr, &MAIN_WINDOW::dualCWChannelsGraph, 0, layoutDualChannelWithGraph, 0, "CW Mode Upper (Graph)"},
    {DisplayKind::power, nullptr, &MAIN_WINDOW::dualCWChannels, 1, layoutDualChannel, 1, "CW Mode Lower"},
    {DisplayKind::power, nullptr, &MAIN_WINDOW::dualCWChannelsGraph, 1, layoutDualChannelWithGraph, 1, "CW Mode Lower (Graph)"},
    {DisplayKind::pulse, &MAIN_WINDOW::singleChannelPulseScreen, nullptr, 0, layoutSingleChannel, 0, ""},
    {DisplayKind::pulse, nullptr, &MAIN_WINDOW::dualPWChannels, 0, layoutDualChannel, 0, ""},
    {DisplayKind::pulse, nullptr, &MAIN_WINDOW::dualPWChannels, 1, layoutDualChannel, 1, ""},
    {DisplayKind::noConnection, &MAIN_WINDOW::noConnectionScreen, nullptr, 0, layoutSingleChannel, 0, "Single Display No Connection"},
    {DisplayKind::noConnection, nullptr, &MAIN_WINDOW::dualNoConnectionScreens, 0, layoutDualChannel, 0, "Upper Display No Connection"},
    {DisplayKind::noConnection, nullptr, &MAIN_WINDOW::dualNoConnectionScreens, 1, layoutDualChannel, 1, "Lower Display No Connection"},
}};
// clang-format on

namespace {

constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;
constexpr int kTopStripWidth = 724;
constexpr int kTopStripHeight = 80;
// 768 - 80 leaves 688 pixels below the top strip, so each dual half gets 344.
constexpr int kSensorAreaHeight = kScreenHeight - kTopStripHeight;
constexpr int kHalfHeight = kSensorAreaHeight / 2;
constexpr int kSettingsButtonX = 908;
constexpr int kSettingsButtonY = 13;
// Split evenly: 11 pixels of margin on each side of the picture.
constexpr int kSettingsPicturePadding = 22;
constexpr const char* kSettingsPictureFile = "./resources/hamburger.png";

// Copy of the hooks given to createGTKDisplays, kept so the window's signal handlers can reach
// closeWindow later.
MainWindowHooks windowHooks;

gboolean onMainWindowDelete(GtkWidget*, GdkEvent*, gpointer) {
  if (windowHooks.closeWindow != nullptr) windowHooks.closeWindow();
  // Returning TRUE stops GTK's default handler, so a close request does not destroy the window;
  // what follows is left to the closeWindow hook.
  return TRUE;
}

void onMainWindowDestroy(GtkWidget*, gpointer) {
  // Connected before gtk_main_quit, so on destroy the hook runs before the main loop is told to
  // quit.
  if (windowHooks.closeWindow != nullptr) windowHooks.closeWindow();
}

GdkRGBA rgb16(int red, int green, int blue) {
  constexpr double kFull = 65535.0;
  // Maps 16-bit channels to Cairo's 0 to 1 range, fully opaque; 65535 gives 1.0.
  return {red / kFull, green / kFull, blue / kFull, 1.0};
}

std::string pairName(const char* field, int index) { return std::string(field) + "[" + std::to_string(index) + "]"; }

// A thin grey line between the two halves of the dual layout, so that each
// channel's rows are told apart at a glance.
constexpr int kDividerMargin = 10;
constexpr int kDividerHeight = 2;

gboolean drawDivider(GtkWidget* widget, cairo_t* cr, gpointer) {
  gdk_cairo_set_source_rgba(cr, &textColorLightGrey);
  // Fills the whole allocation, so the line's thickness comes only from its size request.
  cairo_rectangle(cr, 0, 0, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget));
  cairo_fill(cr);
  return TRUE;
}

void buildDualDivider(GtkWidget* dualSensorContainer) {
  GtkWidget* divider = gtk_drawing_area_new();
  gtk_widget_set_name(divider, "dualDivider");
  gtk_widget_set_size_request(divider, kScreenWidth - 2 * kDividerMargin, kDividerHeight);
  g_signal_connect(divider, "draw", G_CALLBACK(drawDivider), nullptr);
  // 1004 pixels wide from x 10, starting at y 343 so the 2-pixel line straddles the boundary
  // between the halves at 344.
  gtk_fixed_put(GTK_FIXED(dualSensorContainer), divider, kDividerMargin, kHalfHeight - kDividerHeight / 2);
}

// The single-channel views share one origin inside one parent, as do each half's views, so they
// lie on top of each other and the caller picks one by showing it and hiding the rest; half i of
// the dual layout starts at y = i * 344.
void buildContainers(MAIN_WINDOW& w) {
  w.singleSensorContainer =
      createSensorScreen(w.entireScreenContainer, 0, kTopStripHeight, kScreenWidth, kSensorAreaHeight, "singleSensorContainer");
  w.noConnectionScreen = createSensorScreenChild(w.singleSensorContainer, 0, 0, kScreenWidth, kSensorAreaHeight, "noConnectionScreen");
  w.singleMeasurementView =
      createSensorScreenChild(w.singleSensorContainer, 0, 0, kScreenWidth, kSensorAreaHeight, "singleMeasurementView");
  w.singleChannel1Screen =
      createSensorScreenChild(w.singleMeasurementView, 0, 0, kScreenWidth, kSensorAreaHeight, "singleChannel1Screen");
  w.singleChannel1ScreenGraph =
      createSensorScreenChild(w.singleMeasurementView, 0, 0, kScreenWidth, kSensorAreaHeight, "singleChannel1ScreenGraph");
  w.singleChannelPulseScreen =
      createSensorScreenChild(w.singleMeasurementView, 0, 0, kScreenWidth, kSensorAreaHeight, "singleChannelPulseScreen");
  w.dualSensorContainer =
      createSensorScreen(w.entireScreenContainer, 0, kTopStripHeight, kScreenWidth, kSensorAreaHeight, "dualSensorContainer");
  for (int i = 0; i < 2; ++i) {
    const auto k = static_cast<std::size_t>(i);
    const int y = i * kHalfHeight;
    w.dualNoConnectionScreens[k] = createSensorScreenChild(w.dualSensorContainer, 0, y, kScreenWidth, kHalfHeight,
                                                           pairName("dualNoConnectionScreens", i).c_str());
    w.dualMeasurementViews[k] = createSensorScreenChild(w.dualSensorContainer, 0, y, kScreenWidth, kHalfHeight,
                                                        pairName("dualMeasurementViews", i).c_str());
    w.dualCWChannels[k] = createSensorScreenChild(w.dualMeasurementViews[k], 0, 0, kScreenWidth, kHalfHeight,
                                                  pairName("dualCWChannels", i).c_str());
    w.dualCWChannelsGraph[k] = createSensorScreenChild(w.dualMeasurementViews[k], 0, 0, kScreenWidth, kHalfHeight,
                                                       pairName("dualCWChannelsGraph", i).c_str());
    w.dualPWChannels[k] = createSensorScreenChild(w.dualMeasurementViews[k], 0, 0, kScreenWidth, kHalfHeight,
                                                  pairName("dualPWChannels", i).c_str());
  }
  buildDualDivider(w.dualSensorContainer);
}

// The settings button sits at the right end of the top strip, over the
// window's full width (the strip itself ends before it).
void buildSettingsButton(const MainWindowHooks& hooks) {
  GtkWidget* picture = hooks.settingsPicture;
  // With no picture from the application, the icon is loaded from a path relative to the working
  // directory.
  if (picture == nullptr) picture = gtk_image_new_from_file(kSettingsPictureFile);
  // A widget that already has a parent cannot be packed into the button, so a fresh copy is loaded
  // instead of taking it from its place.
  if (gtk_widget_get_parent(picture) != nullptr) {
    DIAGNOSTIC("Settings picture already placed; loading its own\n");
    picture = gtk_image_new_from_file(kSettingsPictureFile);
  }
  gtk_widget_set_margin_start(picture, kSettingsPicturePadding / 2);
  gtk_widget_set_margin_end(picture, kSettingsPicturePadding / 2);
  gtk_widget_set_margin_top(picture, kSettingsPicturePadding / 2);
  gtk_widget_set_margin_bottom(picture, kSettingsPicturePadding / 2);
  GtkWidget* button = gtk_button_new();
  gtk_widget_set_name(button, "settingsButton");
  MeterStyle_nameControl(button, "Settings");
  gtk_button_set_image(GTK_BUTTON(button), picture);
  gtk_button_set_always_show_image(GTK_BUTTON(button), TRUE);
  gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
  gtk_widget_set_can_focus(button, FALSE);
  setWidgetFgAndBgColors(button, &textColorClickable, &bgColorBlack);
  gtk_fixed_put(GTK_FIXED(entireScreen.entireScreenContainer), button, kSettingsButtonX, kSettingsButtonY);
  // Without a handler the button is still shown but does nothing; the handler gets null user data.
  if (hooks.settingsClicked != nullptr) g_signal_connect(button, "clicked", hooks.settingsClicked, nullptr);
}

void buildInstances(const MainWindowHooks& hooks) {
  // The loop index is at once the GtkSensorInstance, the table row and the gtkSensor slot, so the
  // table must list instances in enum order.
  for (int i = 0; i < gtkSensorInstanceCount; ++i) {
    const auto instance = static_cast<GtkSensorInstance>(i);
    const DisplayInstancePlan& plan = displayInstanceTable[static_cast<std::size_t>(i)];
    CGTKPowerDisplay_Parameters parameters;
    parameters.name = plan.name;
    // Every instance starts on sensor channel 0 with no vertical offset; the row positions come
    // from the layout's entry in verticalPositions.
    parameters.sensorChannel = 0;
    parameters.displayIndex = plan.displayIndex;
    parameters.container = MainWindow_instanceContainer(instance);
    parameters.callbackMeasFunction = hooks.unitsClicked;
    parameters.callbackSensorInfoFunction = hooks.sensorInfoClicked;
    parameters.layout = plan.layout;
    parameters.yLinePositions = verticalPositions[plan.layout];
    parameters.yOffset = 0;
    CGTKSensorDisplay& display = gtkSensor[static_cast<std::size_t>(i)];
    switch (plan.kind) {
      case DisplayKind::power:
        CGTKPowerDisplay_Create(&display.power, parameters);
        break;
      case DisplayKind::noConnection:
        CGTKNoConnectionDisplay_Create(&display.noConnection, parameters, plan.name);
        break;
      case DisplayKind::pulse:
        // Pulse displays have no create call: the index is set on the power member directly, and
        // the last argument is true only for gtkSensorSinglePulse.
        display.power.displayIndex = plan.displayIndex;
        initPulseDisplay(parameters.container, &display.power, instance == gtkSensorSinglePulse);
        break;
    }
  }
}

// Hides containers and their children alike, in both halves, so showing a screen later means
// showing it and every ancestor it sits in.
void hideAllScreens(const MAIN_WINDOW& w) {
  for (GtkWidget* screen : {w.singleSensorContainer, w.noConnectionScreen, w.singleMeasurementView, w.singleChannel1Screen,
                            w.singleChannel1ScreenGraph, w.singleChannelPulseScreen, w.dualSensorContainer}) {
    gtk_widget_hide(screen);
  }
  for (std::size_t i = 0; i < 2; ++i) {
    for (GtkWidget* screen : {w.dualNoConnectionScreens[i], w.dualMeasurementViews[i], w.dualCWChannels[i],
                              w.dualCWChannelsGraph[i], w.dualPWChannels[i]}) {
      gtk_widget_hide(screen);
    }
  }
}

}  // namespace

// Each call overwrites the shared colour globals; the window build reads them, such as the black
// background and the light grey divider.
void initColors() {
  bgColorBlack = rgb16(0, 0, 0);
  bgColorWhite = rgb16(65535, 65535, 65535);
  textColorWhite = rgb16(65535, 65535, 65535);
  bgDialogGrey = rgb16(56540, 56026, 54741);
  bgYellow = rgb16(65535, 65535, 0);
  textColorBlack = rgb16(0, 0, 0);
  textColorLightGrey = rgb16(44367, 44110, 44110);
  textColorRed = rgb16(65535, 0, 0);
  textColorClickable = rgb16(65535, 55255, 26214);
  graphColorBlue = rgb16(0, 40349, 56540);
  talvekSpecificRed = rgb16(65278, 19018, 18761);
  talvekSpecificBlue = rgb16(20303, 33153, 48573);
  talvekSpecificGreen = rgb16(20303, 45232, 20560);
}

void loadFonts() {
  struct FontEntry {
    // Points at the global, so the loop can fill it in place.
    PangoFontDescription** font;
    const char* description;
  };
  const FontEntry fonts[] = {
      {&fontSize90, "Monospace 90"}, {&fontSize80, "Monospace 80"}, {&fontSize70, "Monospace 70"},
      {&fontSize60, "Monospace 60"}, {&fontSize50, "Monospace 50"}, {&fontSize40, "Monospace 40"},
      {&fontSize35, "Monospace 35"}, {&fontSize30, "Monospace 30"}, {&fontSize23, "Monospace 23"},
      {&fontSize20, "Monospace 20"}, {&fontSize15, "Monospace 15"}, {&fontSize14, "Monospace 14"},
      {&fontSize12, "Monospace 12"}, {&fontSize11, "Monospace 11"}, {&fontSize10, "Monospace 10"},
      {&fontSize9, "Monospace 9"},   {&fontSize8, "Monospace 8"},   {&fontGraph, "Monospace 20"},
  };
  // Loaded once for the life of the process; a second call keeps the first set.
  for (const FontEntry& entry : fonts) {
    if (*entry.font == nullptr) *entry.font = pango_font_description_from_string(entry.description);
  }
}

GtkWidget* MainWindow_instanceContainer(GtkSensorInstance instance) {
  // Out-of-range instances yield null rather than indexing past the table.
  if (instance < 0 || instance >= gtkSensorInstanceCount) return nullptr;
  const DisplayInstancePlan& plan = displayInstanceTable[static_cast<std::size_t>(instance)];
  // Rows with a single container use it; the rest index the pair array, so the "CW Mode Lower" row
  // gives dualCWChannels[1].
  if (plan.container != nullptr) return entireScreen.*plan.container;
  return (entireScreen.*plan.pair)[static_cast<std::size_t>(plan.pairIndex)];
}

void createGTKDisplays(const MainWindowHooks& hooks) {
  windowHooks = hooks;
  // Both globals are reset before building, so a second call starts from empty records.
  gtkSensor = {};
  entireScreen = {};
  MAIN_WINDOW& w = entireScreen;
  w.mainWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(w.mainWindow, "mainWindowR9050");
  gtk_window_set_title(GTK_WINDOW(w.mainWindow), "R9050");
  gtk_window_set_default_size(GTK_WINDOW(w.mainWindow), kScreenWidth, kScreenHeight);
  setWidgetFgAndBgColors(w.mainWindow, &textColorWhite, &bgColorBlack);
  w.entireScreenContainer = gtk_fixed_new();
  gtk_widget_set_name(w.entireScreenContainer, "entireScreenContainerR9050");
  gtk_widget_set_size_request(w.entireScreenContainer, kScreenWidth, kScreenHeight);
  gtk_container_add(GTK_CONTAINER(w.mainWindow), w.entireScreenContainer);
  w.topFixedLine = gtk_fixed_new();
  gtk_widget_set_name(w.topFixedLine, "topFixedLine");
  gtk_widget_set_size_request(w.topFixedLine, kTopStripWidth, kTopStripHeight);
  gtk_fixed_put(GTK_FIXED(w.entireScreenContainer), w.topFixedLine, 0, 0);
  buildContainers(w);

  // The battery pictures and percentage label belong to the application.
  if (hooks.fillTopStrip != nullptr) hooks.fillTopStrip(w.topFixedLine);
  buildSettingsButton(hooks);
  MeterStyle_install();
  buildInstances(hooks);

  g_signal_connect(w.mainWindow, "delete_event", G_CALLBACK(onMainWindowDelete), nullptr);
  g_signal_connect(w.mainWindow, "destroy", G_CALLBACK(onMainWindowDestroy), nullptr);
  g_signal_connect(w.mainWindow, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // show_all makes every widget visible, including those inside each screen; hideAllScreens then
  // hides only the screen containers, so showing a container later reveals its contents at once.
  gtk_widget_show_all(w.mainWindow);
  // Leaves no widget with keyboard focus once the window is shown.
  gtk_window_set_focus(GTK_WINDOW(w.mainWindow), nullptr);
  mainWindow = w.mainWindow;
  AppSettingsMenu_setMatchType(configuration_getMatchMeasurementType());
  AppSettingsMenu_hide();
  hideAllScreens(w);
  // Set last, so a true value means every container, display and hook is in place.
  screenInitComplete = true;
}

void MainWindow_showStartPage() {
  hideAllScreens(entireScreen);
  // hideAllScreens also hid the parent container, so both it and the no-connection child are
  // shown, after CGTKNoConnectionDisplay_setNoConnect runs on the single no-connection display.
  CGTKNoConnectionDisplay_setNoConnect(&gtkSensor[gtkSensorSingleNoConnection].noConnection);
  gtk_widget_show(entireScreen.singleSensorContainer);
  gtk_widget_show(entireScreen.noConnectionScreen);
}

CGTKTimePowerGraph* CGTKPowerDisplay_getGraph(GtkSensorInstance instance) {
  // Out-of-range instances get this shared static graph instead of null; any valid instance
  // returns its power member's graph, whatever its row's kind.
  static CGTKTimePowerGraph none;
  if (instance < 0 || instance >= gtkSensorInstanceCount) return &none;
  return &gtkSensor[static_cast<std::size_t>(instance)].power.graph;
}
