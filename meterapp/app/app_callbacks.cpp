/*
 * Handles the main window's buttons and the settings menu's actions on the GTK main loop, mostly
 * by passing the new value to a configuration setter. The unit switch, the graph switch and the
 * graph-mode change then reach the time-power graphs, but only for displays that are bound to a
 * sensor port and show a CW instance; each reaches the with-graph instance of its pair. The
 * settings and unit buttons do nothing until gtk_init_done is set. Each press of a sensor button
 * builds the information dialog anew from a UI file, and the dialog's OK handler destroys it.
 */
#include "app_callbacks.h"

#include <cstdio>
#include <string>

#include "app_state.h"
#include "configuration.h"
#include "display_fsm.h"
#include "log_manager.h"
#include "main_window.h"
#include "settings_menu.h"
#include "text_field.h"

namespace {

constexpr const char* kSensorInfoDialogFile = "./resources/sensorInfoDialog.ui";

// The CW instances are the enumerator range from gtkSensorSingleChannel1 to
// gtkSensorDualChannel2withGraph, both included.
bool isCwInstance(GtkSensorInstance instance) { return instance >= gtkSensorSingleChannel1 && instance <= gtkSensorDualChannel2withGraph; }

// The with-graph instance of a CW pair is the odd one.
GtkSensorInstance withGraphInstance(GtkSensorInstance instance) { return static_cast<GtkSensorInstance>(instance | 1); }

// A display channel counts as bound when its atomic sensor port holds anything other than
// sensorPort_None.
bool channelIsBound(const SensorDisplayInstance& channel) { return channel.sensorPort.load() != sensorPort_None; }

// Called only while the graph is displayed, after a change of unit or graph mode, so that every
// bound CW channel's graph is invalidated under the new setting.
void invalidateBoundGraphs() {
  for (auto& channel : sensorDisplays) {
    if (channelIsBound(channel) && isCwInstance(channel.display)) {
      CGTKTimePowerGraph_invalidateGraph(CGTKPowerDisplay_getGraph(withGraphInstance(channel.display)));
    }
  }
}

// An id that is missing or is not a label is skipped, so the dialog still appears with that field
// left as the UI file has it.
void setLabel(GtkBuilder* builder, const char* id, const char* text) {
  GObject* label = gtk_builder_get_object(builder, id);
  if (label != nullptr && GTK_IS_LABEL(label)) gtk_label_set_text(GTK_LABEL(label), text);
}

// Copies the view so that c_str yields a NUL-terminated text, which a string_view need not end
// with.
std::string fieldText(std::string_view view) { return std::string(view); }

}  // namespace

void settingsCallback(GtkWidget* widget, gpointer) {
  // The name is logged before the gtk_init_done check, so a press is recorded even before the
  // display thread runs.
  const char* name = widget != nullptr ? gtk_widget_get_name(widget) : "";
  DIAGNOSTIC("Settings Button %s was pressed", name);
  if (!gtk_init_done) return;
  if (settingsMenuIsVisible()) {
    AppSettingsMenu_hide();
  } else {
    AppSettingsMenu_show();
  }
}

void callbackWattdBm(GtkWidget*, gpointer) {
  if (!gtk_init_done) return;
  configuration_setPowerUnitsIsdBm(!configuration_getPowerUnitsIsdBm());
  // Graphs are only invalidated when shown; a hidden graph is left as it is.
  if (configuration_getDisplayGraph()) invalidateBoundGraphs();
}

// snprintf keeps the text within size bytes, terminator included, and cuts a longer result; for
// example 12.5 becomes "12.50 W".
void SensorInfo_formatPower(float watts, char* text, int size) { std::snprintf(text, static_cast<std::size_t>(size), "%3.2f W", static_cast<double>(watts)); }

void callbackSensorInfo(GtkWidget*, gpointer data) {
  const int channel = GPOINTER_TO_INT(data);
  // Only the logical channels 0 and 1 index sensorDisplays; any other value carried by the signal
  // is ignored.
  if (channel < 0 || channel > 1) return;
  const int port = sensorDisplays[static_cast<std::size_t>(channel)].sensorPort.load();
  // The information is read from whatever port the channel is bound to at the moment of the press.
  const SENSOR_INFORMATION_DATA info = sensorPortHandler_getSensorInformation(port);

  GtkBuilder* builder = gtk_builder_new();
  GError* error = nullptr;
  // If the file cannot be loaded, the error and the builder are released and no dialog appears.
  if (gtk_builder_add_from_file(builder, kSensorInfoDialogFile, &error) == 0) {
    DIAGNOSTIC("Cannot read %s: %s\n", kSensorInfoDialogFile, error != nullptr ? error->message : "");
    g_clear_error(&error);
    g_object_unref(builder);
    return;
  }
  // The OK handler named in the UI file is registered before the signals are connected, so that
  // the connection can find it.
  gtk_builder_add_callback_symbol(builder, "on_sensorInfoDialog_ok_clicked", G_CALLBACK(on_sensorInfoDialog_ok_clicked));
  gtk_builder_connect_signals(builder, nullptr);
  char maxPower[32];
  char minPower[32];
  SensorInfo_formatPower(info.sensorIdentity.sensorPower.max, maxPower, sizeof maxPower);
  SensorInfo_formatPower(info.sensorIdentity.sensorPower.min, minPower, sizeof minPower);
  setLabel(builder, "sensorInfoModel", fieldText(TextField_view(info.sensorIdentity.sensorModel)).c_str());
  setLabel(builder, "sensorInfoFirmware", fieldText(TextField_view(info.sensorIdentity.sensorFirmwareRevision)).c_str());
  setLabel(builder, "sensorInfoSerial", fieldText(TextField_view(info.serialNumber)).c_str());
  setLabel(builder, "sensorInfoMaxPower", maxPower);
  setLabel(builder, "sensorInfoMinPower", minPower);
  GObject* dialog = gtk_builder_get_object(builder, "sensorInfoDialog");
  if (dialog != nullptr && GTK_IS_WINDOW(dialog)) {
    if (mainWindow != nullptr) gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(mainWindow));
    gtk_widget_show_all(GTK_WIDGET(dialog));
  }
  g_object_unref(builder);  // the shown dialog keeps itself alive until destroyed
}

void on_sensorInfoDialog_ok_clicked(GtkWidget* widget, gpointer) {
  // The button's top-level window is the dialog itself, which the builder no longer references.
  if (widget != nullptr) gtk_widget_destroy(gtk_widget_get_toplevel(widget));
}

void settings_setDisplayForward(bool on) { configuration_setDisplayFowardPower(on); }
void settings_setDisplayReflected(bool on) { configuration_setDisplayReflectedPower(on); }
void settings_setDisplayMatch(bool on) { configuration_setDisplayMatch(on); }
void settings_setMatchType(int type) {
  // Values outside rfMatch_VSWR to rfMatch_RflCoeff are dropped before the cast to the enum.
  if (type < rfMatch_VSWR || type > rfMatch_RflCoeff) return;
  configuration_setMatchMeasurementType(static_cast<rfMatchType_t>(type));
}
void settings_setSensorPulseMode(bool on) { configuration_setPulseMode(on); }

void settings_setDisplayGraph(bool on) {
  configuration_setDisplayGraph(on);
  if (!on) return;
  // A graph switched on starts empty rather than showing an old history.
  for (auto& channel : sensorDisplays) {
    if (channelIsBound(channel) && isCwInstance(channel.display)) {
      CGTKTimePowerGraph_reset(CGTKPowerDisplay_getGraph(withGraphInstance(channel.display)));
    }
  }
}

void settings_setGraphMode(int mode) {
  // Only the raw and average modes are accepted, and the same mode is written to the graph
  // settings of channels 0 and 1.
  if (mode != graphModeRaw && mode != graphModeAverage) return;
  for (int channel = 0; channel < 2; ++channel) {
    GraphSettings_t settings = configuration_getGraphSettings(channel);
    settings.displayMode = static_cast<TimeGraphMode>(mode);
    configuration_setGraphSettings(settings, channel);
  }
  if (configuration_getDisplayGraph()) invalidateBoundGraphs();
}
