/*
 * Builds and runs one touch settings panel: a borderless top-level window with check and radio
 * buttons in two columns and a row of dialog buttons. All state sits in one function-local static
 * record. Each toggle is stored with its label and its signal handler id, so it can be found by
 * label and its handler blocked. Handlers do nothing until the GUI is ready, then call an optional
 * hook or fall back to the configuration module. AppSettingsMenu_create must run before show and
 * setParameters can affect the window.
 */
#include "settings_menu.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "about_dialog.h"
#include "configuration.h"
#include "ethernet_dialogs.h"
#include "log_manager.h"
#include "meter_style.h"
#include "serial_settings_dialog.h"

namespace {

// With kPanelWidth this puts the panel against the right edge: x = 1024 - 600 = 424.
constexpr int kScreenWidth = 1024;
// Two columns of controls, each a finger high. The panel opens below the
// settings button (908, 13, 80 x 78), which stays free to close it again.
constexpr int kPanelWidth = 600;
// The settings button ends at 13 + 78 = 91, so the panel starts 5 pixels below it.
constexpr int kPanelTop = 96;
// Minimum height that addControl requests for every toggle.
constexpr int kControlHeight = 48;
constexpr int kColumnSpacing = 24;

// One registered toggle. The label is compared with strcmp, so it must outlive the menu; string
// literals do. The handler id lets setParameters block the "toggled" handler.
struct Control {
  const char* label;
  GtkWidget* widget = nullptr;
  gulong handler = 0;
};

// Shared panel state. Each create call replaces the hooks, but the window is built only once. The
// visible flag changes only through AppSettingsMenu_show and AppSettingsMenu_hide.
struct SettingsMenu {
  GtkWidget* parent = nullptr;
  GtkWidget* window = nullptr;
  AppSettingsMenuHooks hooks;
  bool visible = false;
  std::vector<Control> controls;
};

// Constructed on first use, so every helper sees the same record without any initialisation order.
SettingsMenu& menu() {
  static SettingsMenu m;
  return m;
}

// Linear search by label; the first match wins. Returns nullptr for an unknown label or before the
// controls exist.
GtkWidget* control(const char* label) {
  for (const auto& c : menu().controls) {
    if (std::strcmp(c.label, label) == 0) return c.widget;
  }
  return nullptr;
}

bool active(GtkWidget* button) { return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(button)) != FALSE; }

// Does nothing for an unknown label. Turning a radio button on turns off the rest of its group.
void setActive(const char* label, bool on) {
  if (GtkWidget* button = control(label)) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), on ? TRUE : FALSE);
}

void setSensitive(const char* label, bool on) {
  if (GtkWidget* widget = control(label)) gtk_widget_set_sensitive(widget, on ? TRUE : FALSE);
}

// Reads the widgets, not the configuration. The three match-type radios are enabled only while
// Match is checked, and Command Mode only while Use Legacy RS232 is checked.
void updateSensitivity() {
  const bool match = active(control("Match"));
  for (const char* label : {"VSWR", "Return Loss", "Refl Coeff"}) setSensitive(label, match);
  setSensitive("Use Command Mode", active(control("Use Legacy RS232")));
}

// Every handler does nothing until the GUI has finished starting.
bool ready() { return AppSettingsMenu_guiReady(); }

// A hook, when set, replaces the configuration write; the two are never both called.
void onForward(GtkToggleButton* button, gpointer) {
  if (!ready()) return;
  const bool on = gtk_toggle_button_get_active(button) != FALSE;
  auto& hooks = menu().hooks;
  hooks.setDisplayForward != nullptr ? hooks.setDisplayForward(on) : configuration_setDisplayFowardPower(on);
}

void onReflected(GtkToggleButton* button, gpointer) {
  if (!ready()) return;
  const bool on = gtk_toggle_button_get_active(button) != FALSE;
  auto& hooks = menu().hooks;
  hooks.setDisplayReflected != nullptr ? hooks.setDisplayReflected(on) : configuration_setDisplayReflectedPower(on);
}

// After storing, sensitivity is refreshed so the match-type radios follow the new state.
void onMatch(GtkToggleButton* button, gpointer) {
  if (!ready()) return;
  const bool on = gtk_toggle_button_get_active(button) != FALSE;
  auto& hooks = menu().hooks;
  hooks.setDisplayMatch != nullptr ? hooks.setDisplayMatch(on) : configuration_setDisplayMatch(on);
  updateSensitivity();
}

void onMatchType(GtkToggleButton* button, gpointer data) {
  // A radio group toggles twice per choice: act on the one switched on.
  if (!ready() || gtk_toggle_button_get_active(button) == FALSE) return;
  // The rfMatch value that buildControls packed with GINT_TO_POINTER.
  const int type = GPOINTER_TO_INT(data);
  auto& hooks = menu().hooks;
  if (hooks.setMatchType != nullptr) {
    hooks.setMatchType(type);
  } else {
    configuration_setMatchMeasurementType(static_cast<rfMatchType_t>(type));
  }
}

void onDisplayGraph(GtkToggleButton* button, gpointer) {
  if (!ready()) return;
  const bool on = gtk_toggle_button_get_active(button) != FALSE;
  auto& hooks = menu().hooks;
  hooks.setDisplayGraph != nullptr ? hooks.setDisplayGraph(on) : configuration_setDisplayGraph(on);
}

// With a hook, the hook gets the mode and the stored graph settings are left alone. Otherwise the
// mode is written into each of the kSettingsChannels channels through a read-modify-write, which
// keeps their other fields.
void storeGraphMode(int mode) {
  auto& hooks = menu().hooks;
  if (hooks.setGraphMode != nullptr) return hooks.setGraphMode(mode);
  for (int channel = 0; channel < kSettingsChannels; ++channel) {
    GraphSettings_t settings = configuration_getGraphSettings(channel);
    settings.displayMode = static_cast<TimeGraphMode>(mode);
    configuration_setGraphSettings(settings, channel);
  }
}

// Has no hook and always writes the configuration. It then re-enables or disables Command Mode.
void onUseLegacy(GtkToggleButton* button, gpointer) {
  if (!ready()) return;
  configuration_setUseLegacy(gtk_toggle_button_get_active(button) != FALSE);
  updateSensitivity();
}

void onCommandMode(GtkToggleButton* button, gpointer) {
  if (!ready()) return;
  // Only meaningful with the legacy command set (the control is insensitive
  // otherwise; a change made some other way is not stored either).
  if (!configuration_getUseLegacy()) return;
  configuration_setCommandModeSW(gtk_toggle_button_get_active(button) != FALSE);
}

void onPulseMode(GtkToggleButton* button, gpointer) {
  if (!ready()) return;
  const bool on = gtk_toggle_button_get_active(button) != FALSE;
  auto& hooks = menu().hooks;
  hooks.setSensorPulseMode != nullptr ? hooks.setSensorPulseMode(on) : configuration_setPulseMode(on);
}

// Names the widget after its label for styling, requests a touch-sized height and turns off focus.
// It connects "toggled", records the control for later lookups and blocking, and packs it without
// expansion.
GtkWidget* addControl(GtkWidget* box, GtkWidget* widget, const char* label, GCallback handler, gpointer data) {
  gtk_widget_set_name(widget, label);
  gtk_widget_set_size_request(widget, -1, kControlHeight);
  gtk_widget_set_can_focus(widget, FALSE);
  const gulong id = g_signal_connect(widget, "toggled", handler, data);
  menu().controls.push_back({label, widget, id});
  gtk_box_pack_start(GTK_BOX(box), widget, FALSE, FALSE, 0);
  return widget;
}

GtkWidget* check(GtkWidget* box, const char* label, GCallback handler) {
  return addControl(box, gtk_check_button_new_with_label(label), label, handler, nullptr);
}

// A null groupMember starts a new radio group; any other button joins that member's group.
GtkWidget* radio(GtkWidget* box, GtkWidget* groupMember, const char* label, GCallback handler, gpointer data) {
  GtkWidget* button = groupMember == nullptr ? gtk_radio_button_new_with_label(nullptr, label)
                                             : gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(groupMember), label);
  return addControl(box, button, label, handler, data);
}

void heading(GtkWidget* box, const char* text) {
  GtkWidget* label = gtk_label_new(text);
  gtk_label_set_xalign(GTK_LABEL(label), 0.0F);
  gtk_style_context_add_class(gtk_widget_get_style_context(label), "heading");
  gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 4);
}

// A vertical box with a 28-pixel start margin for options that depend on the check above them.
GtkWidget* indented() {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_margin_start(box, 28);
  return box;
}

// The two columns are homogeneous, so they share the width equally: Display on the left, Graph and
// Sensors on the right. The dialog buttons are packed at the end of the panel with 8 pixels of
// padding. Labels must be unique, because every later lookup goes by label.
void buildControls(GtkWidget* panel) {
  GtkWidget* columns = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kColumnSpacing);
  gtk_box_set_homogeneous(GTK_BOX(columns), TRUE);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  gtk_box_pack_start(GTK_BOX(columns), box, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(panel), columns, FALSE, FALSE, 0);
  heading(box, "Display");
  check(box, "Forward", G_CALLBACK(onForward));
  check(box, "Reflected", G_CALLBACK(onReflected));
  check(box, "Match", G_CALLBACK(onMatch));
  GtkWidget* match = indented();
  // VSWR is the group leader that the other two match-type radios join.
  GtkWidget* vswr = radio(match, nullptr, "VSWR", G_CALLBACK(onMatchType), GINT_TO_POINTER(rfMatch_VSWR));
  radio(match, vswr, "Return Loss", G_CALLBACK(onMatchType), GINT_TO_POINTER(rfMatch_RL));
  radio(match, vswr, "Refl Coeff", G_CALLBACK(onMatchType), GINT_TO_POINTER(rfMatch_RflCoeff));
  gtk_box_pack_start(GTK_BOX(box), match, FALSE, FALSE, 0);

  box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  gtk_box_pack_start(GTK_BOX(columns), box, TRUE, TRUE, 0);
  heading(box, "Graph");
  check(box, "Display Graph", G_CALLBACK(onDisplayGraph));
  GtkWidget* mode = indented();
  // The user data is the text the handler reads, kept for the program's life.
  static char raw[] = "raw";
  static char avg[] = "avg";
  GtkWidget* first = radio(mode, nullptr, "Raw", G_CALLBACK(radioButtonGraphModeCallback), raw);
  radio(mode, first, "Average", G_CALLBACK(radioButtonGraphModeCallback), avg);
  gtk_box_pack_start(GTK_BOX(box), mode, FALSE, FALSE, 0);

  heading(box, "Sensors and RS-232");
  check(box, "Sensor Pulse Mode", G_CALLBACK(onPulseMode));
  check(box, "Use Legacy RS232", G_CALLBACK(onUseLegacy));
  GtkWidget* legacy = indented();
  check(legacy, "Use Command Mode", G_CALLBACK(onCommandMode));
  gtk_box_pack_start(GTK_BOX(box), legacy, FALSE, FALSE, 0);

  // The dialogs, as picture buttons of one touch size.
  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_box_pack_start(GTK_BOX(buttons), ethConfig_Dialog_ButtonCreate(), TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(buttons), SerialConfig_Dialog_ButtonCreate(), TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(buttons), about_Dialog_ButtonCreate(), TRUE, TRUE, 0);
  gtk_box_pack_end(GTK_BOX(panel), buttons, FALSE, FALSE, 8);
}

}  // namespace

// Hooks and parent are stored on every call. When the window already exists the function returns
// at this point, so a new parent is not made transient again.
void AppSettingsMenu_create(GtkWidget* parent, const AppSettingsMenuHooks& hooks) {
  auto& m = menu();
  m.hooks = hooks;
  m.parent = parent;
  if (m.window != nullptr) return;
  m.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(m.window, "appSettings");
  gtk_window_set_title(GTK_WINDOW(m.window), "Settings");
  gtk_window_set_decorated(GTK_WINDOW(m.window), FALSE);
  gtk_window_set_resizable(GTK_WINDOW(m.window), FALSE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(m.window), TRUE);
  gtk_window_set_default_size(GTK_WINDOW(m.window), kPanelWidth, -1);
  // The panel is made transient only when the parent is a GtkWindow.
  if (parent != nullptr && GTK_IS_WINDOW(parent)) gtk_window_set_transient_for(GTK_WINDOW(m.window), GTK_WINDOW(parent));
  gtk_window_move(GTK_WINDOW(m.window), kScreenWidth - kPanelWidth, kPanelTop);
  // Hiding, not destroying: the panel is built once.
  g_signal_connect(m.window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
  MeterStyle_install();
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  gtk_container_set_border_width(GTK_CONTAINER(box), 12);
  gtk_widget_set_size_request(box, kPanelWidth - 24, -1);
  gtk_container_add(GTK_CONTAINER(m.window), box);
  buildControls(box);
  // Only the contents are shown here; the window itself stays hidden until AppSettingsMenu_show.
  gtk_widget_show_all(box);
}

// Reloads the controls from the configuration before showing, so the panel never shows stale
// values.
void AppSettingsMenu_show() {
  auto& m = menu();
  if (m.window == nullptr) return;
  AppSettingsMenu_setParameters();
  gtk_window_set_keep_above(GTK_WINDOW(m.window), TRUE);
  // Against the right edge of the screen, however wide its texts and frame
  // made it.
  int width = kPanelWidth;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(m.window), &width, &height);
  // A reported width of 640 gives x = 384. A width of 580 is raised to 600 by std::max, giving x =
  // 424.
  gtk_window_move(GTK_WINDOW(m.window), kScreenWidth - std::max(width, kPanelWidth), kPanelTop);
  gtk_widget_show(m.window);
  gtk_window_present(GTK_WINDOW(m.window));
  m.visible = true;
}

void AppSettingsMenu_hide() {
  auto& m = menu();
  if (m.window != nullptr) gtk_widget_hide(m.window);
  m.visible = false;
}

bool settingsMenuIsVisible() { return menu().visible; }

// Handlers are blocked while the values are loaded. Otherwise each setActive would fire "toggled"
// and write the value back or call a hook. Sensitivity is updated last, once every box holds its
// stored state.
void AppSettingsMenu_setParameters() {
  auto& m = menu();
  if (m.window == nullptr) return;
  const TALVEK_APP_SETTINGS settings = configuration_getTalvekAppConfiguration();
  for (const auto& c : m.controls) g_signal_handler_block(c.widget, c.handler);
  setActive("Forward", settings.displayForwardPower);
  setActive("Reflected", settings.displayReflectedPower);
  setActive("Match", settings.displayVSWR_ReturnLoss_or_ReflCoeff_Value);
  AppSettingsMenu_setMatchType(settings.matchMeasurementType);
  setActive("Display Graph", settings.displayGraph);
  // Only channel 0's mode is shown. Any mode other than graphModeAverage selects Raw.
  setActive(settings.graphSettings[0].displayMode == graphModeAverage ? "Average" : "Raw", true);
  setActive("Sensor Pulse Mode", settings.sensorPulseModeIsActive);
  setActive("Use Legacy RS232", settings.useLegacyRS232Commands);
  setActive("Use Command Mode", settings.legacyCommandModeSW);
  updateSensitivity();
  for (const auto& c : m.controls) g_signal_handler_unblock(c.widget, c.handler);
}

// Any type other than Return Loss or Refl Coeff selects VSWR. Outside setParameters the handlers
// are not blocked, so a changed selection also stores the type once the GUI is ready.
void AppSettingsMenu_setMatchType(int type) {
  const char* label = type == rfMatch_RL ? "Return Loss" : type == rfMatch_RflCoeff ? "Refl Coeff" : "VSWR";
  setActive(label, true);
}

// The user data decides the mode: "raw" or "avg", and any other text is ignored. Only a toggle
// button being switched off is filtered out; other widgets pass straight through.
void radioButtonGraphModeCallback(GtkWidget* widget, gpointer data) {
  if (!ready() || data == nullptr) return;
  if (GTK_IS_TOGGLE_BUTTON(widget) && !active(widget)) return;
  const char* mode = static_cast<const char*>(data);
  if (std::strcmp(mode, "raw") == 0) return storeGraphMode(graphModeRaw);
  if (std::strcmp(mode, "avg") == 0) return storeGraphMode(graphModeAverage);
}

// With no guiReady hook the GUI counts as ready at once.
bool AppSettingsMenu_guiReady() {
  const auto& hooks = menu().hooks;
  return hooks.guiReady == nullptr || hooks.guiReady();
}

GtkWidget* AppSettingsMenu_parentWindow() { return menu().parent; }
GtkWidget* AppSettingsMenu_window() { return menu().window; }
// Returns nullptr before create or for an unknown label.
GtkWidget* AppSettingsMenu_control(const char* label) { return control(label); }
