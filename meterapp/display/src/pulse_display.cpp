// The pulse views: a USB "CW & Pulse" sensor's average power, pulse timing,
// carrier frequency and either the gated power or up to four pulse states.
// Three views are built once (full screen, and one half-screen view per
// channel) from builder files; the display state machine shows them and
// feeds them on every display pass. Main loop only.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "log_manager.h"
#include "meter_style.h"
#include "power_display.h"
#include "pulse_format.h"
#include "ranges.h"
#include "sensor_manager.h"
#include "simple_timer.h"
#include "widget_utils.h"

namespace {

// Builder file for the full-screen view. initPulseDisplay picks this file or the half-screen one
// from its fullScreen flag. Whichever file it loads must define every id that bindWidgets asks
// for, or initPulseDisplay refuses the view.
constexpr const char* kFullScreenFile = "./resources/pulseDisplay.ui";
constexpr const char* kHalfScreenFile = "./resources/pulseDisplayHalf.ui";
constexpr const char* kGearPicture = "./resources/gear.png";
constexpr const char* kRangeUpPicture = "./resources/settingsUp.png";
constexpr const char* kRangeDownPicture = "./resources/settingsDown.png";
constexpr const char* kAutoOnPicture = "./resources/scaleAutoOn.png";
// The pulse style sheet registers at this priority and the button sheet one above it, 801, so
// where both set the same property on a button, the button sheet's rule is the one applied.
constexpr guint kPulseStylePriority = 800;
// Longest sensor label. The configuration title buffer holds this many characters plus a
// terminator, and preparePulse caps the label length it is given to this value.
constexpr int kMaxSensorLabel = 30;
// setColour stores the last applied colour under this key on each widget. It compares pointers,
// not colour values, so the same colour at another address still counts as a change.
constexpr const char* kColourKey = "r9050-colour";
// The pulse views' buttons sit tight around their pictures (the half view
// holds seven rows in 344 pixels), but never under a finger's 48 pixels.
constexpr const char* kPulseButtonCss = "button#pulseDisplay { padding: 0px 2px; min-height: 48px; min-width: 44px; }";

// Hooks copied in by PulseDisplay_setHooks. The sensor and configuration hooks are checked for
// null at click time, so an unset hook makes its button do nothing. unitsClicked is read only
// once, inside connectSignals.
PulseDisplayHooks displayHooks;

// ---- small widget helpers ----

void setShown(GtkWidget* widget, bool shown) {
  // Every helper returns early on nullptr, because Binder::get yields nullptr for an id that is
  // absent from the builder file.
  if (widget == nullptr) return;
  if (shown) {
    gtk_widget_show(widget);
  } else {
    gtk_widget_hide(widget);
  }
}

void setText(GtkWidget* label, const char* text) {
  if (label == nullptr) return;
  // The same text again would queue a resize on every pass.
  if (std::strcmp(gtk_label_get_text(GTK_LABEL(label)), text) != 0) gtk_label_set_text(GTK_LABEL(label), text);
}

// Restyling invalidates a widget's style: only when the colour changes. The
// colour last applied is kept on the widget itself.
void setColour(GtkWidget* widget, const GdkRGBA* colour) {
  if (widget == nullptr) return;
  // On a widget's first call no colour is stored, so the lookup gives null and the colour is
  // always applied.
  gpointer shown = g_object_get_data(G_OBJECT(widget), kColourKey);
  if (shown == colour) return;
  g_object_set_data(G_OBJECT(widget), kColourKey, const_cast<GdkRGBA*>(colour));
  setWidgetFgColor(widget, colour);
}

// The argument points at a global font slot and is dereferenced only here, so a slot that is still
// empty is skipped rather than passed on.
void setFont(GtkWidget* widget, PangoFontDescription* const* font) {
  if (widget != nullptr && font != nullptr && *font != nullptr) setWidgetFont(widget, *font);
}

void setButtonPicture(GtkWidget* button, const char* picture) {
  if (button == nullptr) return;
  // A new image widget is built from the file on every call. CGTKPowerDisplay_setup calls this on
  // each change of mode.
  gtk_button_set_image(GTK_BUTTON(button), gtk_image_new_from_file(picture));
  gtk_button_set_always_show_image(GTK_BUTTON(button), TRUE);
}

// Touchable: clickable colour on black, no relief.
void styleButton(GtkWidget* button, PangoFontDescription* const* font) {
  if (button == nullptr) return;
  gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
  // The button cannot take keyboard focus, so a click leaves no focus state on it.
  gtk_widget_set_can_focus(button, FALSE);
  setWidgetFgAndBgColors(button, &textColorClickable, &bgColorBlack);
  GtkWidget* label = WidgetUtils_buttonLabel(button);
  if (label != nullptr) {
    setWidgetFgColor(label, &textColorClickable);
    setFont(label, font);
  }
}

// ---- binding ----

struct Binder {
  // Looks up widgets by id. A missing or non-widget id is logged, clears complete and yields
  // nullptr, so binding goes on and one pass reports every missing id, not just the first.
  GtkBuilder* builder;
  const char* file;
  bool complete = true;

  GtkWidget* get(const char* id) {
    GObject* object = gtk_builder_get_object(builder, id);
    if (object == nullptr || !GTK_IS_WIDGET(object)) {
      DIAGNOSTIC("%s has no \"%s\"\n", file, id);
      complete = false;
      return nullptr;
    }
    return GTK_WIDGET(object);
  }
  // Numbered id: ("pulse.valueMean", 3) gives "pulse.valueMean3". snprintf cuts an id longer than
  // 47 characters, and the cut id then fails its lookup.
  GtkWidget* get(const char* format, int n) {
    char id[48];
    std::snprintf(id, sizeof id, "%s%d", format, n);
    return get(id);
  }
};

// Builds ids as prefix, name, suffix. With name "Fwd" this gives "pulse.lblFwd", "pulse.valueFwd",
// "pulse.btnUnitsFwd" and "pulse.btnFwdScaleUp". The control box uses direction instead: 0 gives
// "pulse.fwdCtlBox" and anything else "pulse.rflCtlBox".
void bindPowerRow(Binder& b, gtkPowerDisplay_RFPower& row, CGTKScaleControls& controls, const char* name,
                  int direction) {
  char id[48];
  const auto bind = [&](const char* prefix, const char* suffix = "") {
    std::snprintf(id, sizeof id, "%s%s%s", prefix, name, suffix);
    return b.get(id);
  };
  row.container = nullptr;  // the rows share the attribute grid
  row.label = bind("pulse.lbl");
  row.value = bind("pulse.value");
  row.unitsButton = bind("pulse.btnUnits");
  // The units label is the button's own label, fetched only when the button was found.
  row.unitsButtonLabel = row.unitsButton != nullptr ? WidgetUtils_buttonLabel(row.unitsButton) : nullptr;
  std::snprintf(id, sizeof id, "pulse.%sCtlBox", direction == 0 ? "fwd" : "rfl");
  controls.container = b.get(id);
  controls.gtkScaleUp = bind("pulse.btn", "ScaleUp");
  controls.gtkScaleDown = bind("pulse.btn", "ScaleDown");
  controls.gtkScaleAutoOn = bind("pulse.btn", "ScaleAuto");
  // 0 marks the forward row and 1 the reflected one; the same numbers appear in the callback data
  // set up in connectSignals.
  controls.sensorDirection = direction;
}

// Title and value ids can differ, as with "pulse.lblPrd" against "pulse.valuePeriod". Here the
// units widget is a plain label, so only unitsButtonLabel is set and unitsButton is left alone.
void bindTimingRow(Binder& b, gtkPowerDisplay_RFPower& row, const char* title, const char* name) {
  char id[48];
  std::snprintf(id, sizeof id, "pulse.lbl%s", title);
  row.label = b.get(id);
  std::snprintf(id, sizeof id, "pulse.value%s", name);
  row.value = b.get(id);
  std::snprintf(id, sizeof id, "pulse.units%s", name);
  row.unitsButtonLabel = b.get(id);
}

void bindWidgets(Binder& b, CGTKPowerDisplay* d) {
  d->pulseScreen = b.get("pulse.screen");
  d->pGridAttr = b.get("pulse.attrGrid");
  d->title.container = d->pulseScreen;
  d->title.sensorButton = b.get("pulse.btnTitle");
  d->title.sensorButtonLabel = d->title.sensorButton != nullptr ? WidgetUtils_buttonLabel(d->title.sensorButton)
                                                                : nullptr;
  d->title.configButton = b.get("pulse.btnConfig");
  // The result is discarded. The lookup exists only so that a file lacking this grid marks the
  // binding incomplete and fails the init.
  b.get("pulse.gridAttr");
  bindPowerRow(b, d->fwdRFPower, d->scaleControlsFwd, "Fwd", 0);
  bindPowerRow(b, d->rflRFPower, d->scaleControlsRfl, "Rfl", 1);
  bindTimingRow(b, d->period, "Prd", "Period");
  bindTimingRow(b, d->repeat, "Repeat", "Repeat");
  bindTimingRow(b, d->width, "Width", "Width");
  bindTimingRow(b, d->dutyCycleVal, "Duty", "Duty");
  bindTimingRow(b, d->frequency, "Freq", "Freq");

  d->pGridState = b.get("pulse.gridState");
  for (const char* id : {"pulse.lblState", "pulse.lblMean", "pulse.lblMax", "pulse.lblMin"}) b.get(id);
  // File ids count states from 1 and the array counts from 0: "pulse.valueMean1" goes to
  // stateArray[0].
  for (int n = 1; n <= kPulseStateCount; ++n) {
    gtkPowerDisplay_PulseState& s = d->stateArray[static_cast<std::size_t>(n - 1)];
    s.container = d->pGridState;
    s.state = b.get("pulse.lblState", n);
    s.mean = b.get("pulse.valueMean", n);
    s.max = b.get("pulse.valueMax", n);
    s.min = b.get("pulse.valueMin", n);
    s.unitsButton = b.get("pulse.btnUnits", n);
    s.unitsButtonLabel = s.unitsButton != nullptr ? WidgetUtils_buttonLabel(s.unitsButton) : nullptr;
    s.scaleControls.container = d->pGridState;
    s.scaleControls.gtkScaleUp = b.get("pulse.btnScaleUp", n);
    s.scaleControls.gtkScaleDown = b.get("pulse.btnScaleDown", n);
    s.scaleControls.gtkScaleAutoOn = b.get("pulse.btnScaleAuto", n);
    // For a state, sensorDirection holds the state index from 0, not a forward or reflected
    // direction.
    s.scaleControls.sensorDirection = n - 1;
  }

  d->pGridGated = b.get("pulse.gridGate");
  // These headings, like those on the line before the loop, are looked up only to check they
  // exist. applyStyle fetches them again to style them.
  for (const char* id : {"pulse.lblGated", "pulse.lblGatedMean", "pulse.lblGatedMax", "pulse.lblGatedMin"}) {
    b.get(id);
  }
  gtkPowerDisplay_GatedPower& g = d->gatedPower;
  g.container = d->pGridGated;
  g.meanValue = b.get("pulse.valueGatedMean");
  g.maxValue = b.get("pulse.valueGatedMax");
  g.minValue = b.get("pulse.valueGatedMin");
  g.unitsButton = b.get("pulse.btnGatedUnits");
  g.unitsButtonLabel = g.unitsButton != nullptr ? WidgetUtils_buttonLabel(g.unitsButton) : nullptr;
  // The gated range controls share the gated grid as their container. This matches the state rows,
  // whose range controls share the state grid.
  d->scaleControlsGatedPower.container = d->pGridGated;
  d->scaleControlsGatedPower.gtkScaleUp = b.get("pulse.btnGatedScaleUp");
  d->scaleControlsGatedPower.gtkScaleDown = b.get("pulse.btnGatedScaleDown");
  d->scaleControlsGatedPower.gtkScaleAutoOn = b.get("pulse.btnGatedAuto");
}

// ---- styling and signals ----

void styleTitles(const std::initializer_list<GtkWidget*>& labels, PangoFontDescription* const* font) {
  for (GtkWidget* label : labels) {
    setColour(label, &textColorLightGrey);
    setFont(label, font);
  }
}

void styleValues(const std::initializer_list<GtkWidget*>& labels, PangoFontDescription* const* font) {
  for (GtkWidget* label : labels) {
    setColour(label, &textColorWhite);
    setFont(label, font);
  }
}

// The auto button's picture reflects the autoScale flag read from configuration before styling.
// The up and down buttons get fixed pictures here, which CGTKPowerDisplay_setup later replaces
// with the mode's own.
void styleRangeButtons(CGTKScaleControls& controls, bool autoOn) {
  for (GtkWidget* b : {controls.gtkScaleUp, controls.gtkScaleDown, controls.gtkScaleAutoOn}) styleButton(b, nullptr);
  setButtonPicture(controls.gtkScaleUp, kRangeUpPicture);
  setButtonPicture(controls.gtkScaleDown, kRangeDownPicture);
  setButtonPicture(controls.gtkScaleAutoOn, autoOn ? kAutoOnPicture : "./resources/scaleAutoOff.png");
  MeterStyle_nameControl(controls.gtkScaleUp, kRangeUpName);
  MeterStyle_nameControl(controls.gtkScaleDown, kRangeDownName);
  MeterStyle_nameControl(controls.gtkScaleAutoOn, kAutomaticRangeName);
}

// Called once from initPulseDisplay, after readStoredScales, so the auto pictures match the stored
// flags. In the full view, titles, values and timing rows all take the 30 font; the half view uses
// 20, with 15 for the timing rows.
void applyStyle(CGTKPowerDisplay* d, bool full) {
  PangoFontDescription* const* title = full ? &fontSize30 : &fontSize20;
  PangoFontDescription* const* value = full ? &fontSize30 : &fontSize20;
  // The half view has 344 pixels: its timing rows take the smaller font.
  PangoFontDescription* const* timing = full ? &fontSize30 : &fontSize15;
  // The sensor button takes font 40 in the full view and 23 in the half view.
  styleButton(d->title.sensorButton, full ? &fontSize40 : &fontSize23);
  styleButton(d->title.configButton, nullptr);
  setButtonPicture(d->title.configButton, kGearPicture);
  MeterStyle_nameControl(d->title.configButton, "Pulse configuration");
  for (gtkPowerDisplay_RFPower* row : {&d->period, &d->repeat, &d->width, &d->dutyCycleVal}) {
    styleTitles({row->label, row->unitsButtonLabel}, timing);
    styleValues({row->value}, timing);
  }
  styleButton(d->fwdRFPower.unitsButton, nullptr);
  styleButton(d->rflRFPower.unitsButton, nullptr);
  styleRangeButtons(d->scaleControlsFwd, d->scaleFwd.autoScale);
  styleRangeButtons(d->scaleControlsRfl, d->scaleRfl.autoScale);
  // A second Binder used only to fetch ids. Its complete flag is never read, so a missing id here
  // just logs and the helpers skip the nullptr. Its file name is empty, so the log names no file.
  Binder lookup{d->pulseBuilder, "", true};
  for (const char* id : {"pulse.lblState", "pulse.lblMean", "pulse.lblMax", "pulse.lblMin", "pulse.lblGated",
                         "pulse.lblGatedMean", "pulse.lblGatedMax", "pulse.lblGatedMin"}) {
    styleTitles({lookup.get(id)}, title);
  }
  if (!full) {
    // A tab is touched like a button: its label alone is finger-sized (the
    // style sheet takes the tab's own padding away, so the header grows no
    // more than it must).
    for (const char* id : {"pulse.tabValues", "pulse.tabStates", "pulse.tabGatedPower"}) {
      styleTitles({lookup.get(id)}, &fontSize15);
      // Each call queries the builder again; the check keeps a nullptr away from
      // gtk_widget_set_size_request.
      if (lookup.get(id) != nullptr)
        gtk_widget_set_size_request(lookup.get(id), kMeterStyleTouchSize, kMeterStyleTouchSize);
    }
  }
  // The state rows, their units buttons and their range buttons are styled here for every state,
  // including states the sensor may never report.
  for (gtkPowerDisplay_PulseState& s : d->stateArray) {
    styleTitles({s.state}, title);
    styleValues({s.mean, s.max, s.min}, value);
    styleButton(s.unitsButton, value);
    styleRangeButtons(s.scaleControls, s.powerScale.autoScale);
  }
  styleValues({d->gatedPower.meanValue, d->gatedPower.maxValue, d->gatedPower.minValue}, value);
  styleButton(d->gatedPower.unitsButton, value);
  styleRangeButtons(d->scaleControlsGatedPower, d->gatedPowerScale.autoScale);
}

// All three buttons share one data block, and data->button records the auto button. The block
// lives inside the display struct, so that struct must keep its address for as long as the signals
// stay connected.
void connectRangeButtons(CGTKScaleControls& controls, CallbackData_AutoScale* data, GCallback up, GCallback down,
                         GCallback toggle) {
  data->button = controls.gtkScaleAutoOn;
  if (controls.gtkScaleUp != nullptr) g_signal_connect(controls.gtkScaleUp, "clicked", up, data);
  if (controls.gtkScaleDown != nullptr) g_signal_connect(controls.gtkScaleDown, "clicked", down, data);
  if (controls.gtkScaleAutoOn != nullptr) g_signal_connect(controls.gtkScaleAutoOn, "clicked", toggle, data);
}

// The sensor button hands over the channel the view shows at the time of the
// click: the full-screen view changes channels.
void onTitleClicked(GtkWidget* widget, gpointer data) {
  // displayIndex is read at click time, so the hook receives whatever channel the view shows when
  // the button is pressed.
  const auto* d = static_cast<const CGTKPowerDisplay*>(data);
  if (displayHooks.sensorInfoClicked != nullptr) displayHooks.sensorInfoClicked(widget, GINT_TO_POINTER(d->displayIndex));
}

void onConfigClicked(GtkWidget*, gpointer data) {
  const auto* d = static_cast<const CGTKPowerDisplay*>(data);
  if (displayHooks.openPulseConfig == nullptr) return;
  // One extra byte for the terminator. The label is fetched with room for kMaxSensorLabel
  // characters.
  char title[kMaxSensorLabel + 1];
  CGTKPowerDisplay_getSensorLabel(d, title, kMaxSensorLabel);
  displayHooks.openPulseConfig(d->sensorChannel, title);
}

void connectSignals(CGTKPowerDisplay* d) {
  // Each callback block holds the display, an index, the auto button (filled in by
  // connectRangeButtons) and the scale it changes. The index is 0 or 1 for forward and reflected,
  // the state index for a state, and 0 for the gated power.
  d->callbackDataAutoscaleFwd = {d, 0, nullptr, &d->scaleFwd};
  d->callbackDataAutoscaleRfl = {d, 1, nullptr, &d->scaleRfl};
  connectRangeButtons(d->scaleControlsFwd, &d->callbackDataAutoscaleFwd, G_CALLBACK(CGTKScaleControls_CallbackUp),
                      G_CALLBACK(CGTKScaleControls_CallbackDown), G_CALLBACK(CGTKScaleControls_CallbackAuto));
  connectRangeButtons(d->scaleControlsRfl, &d->callbackDataAutoscaleRfl, G_CALLBACK(CGTKScaleControls_CallbackUp),
                      G_CALLBACK(CGTKScaleControls_CallbackDown), G_CALLBACK(CGTKScaleControls_CallbackAuto));
  for (std::size_t i = 0; i < d->stateArray.size(); ++i) {
    gtkPowerDisplay_PulseState& s = d->stateArray[i];
    s.callbackDataAutoscale = {d, static_cast<std::uint32_t>(i), nullptr, &s.powerScale};
    connectRangeButtons(s.scaleControls, &s.callbackDataAutoscale, G_CALLBACK(CGTKScaleControls_CallbackStateUp),
                        G_CALLBACK(CGTKScaleControls_CallbackStateDown),
                        G_CALLBACK(CGTKScaleControls_CallbackStateAuto));
  }
  d->callbackDataAutoscaleGatedPower = {d, 0, nullptr, &d->gatedPowerScale};
  connectRangeButtons(d->scaleControlsGatedPower, &d->callbackDataAutoscaleGatedPower,
                      G_CALLBACK(CGTKScaleControls_CallbackGatedPowerUp),
                      G_CALLBACK(CGTKScaleControls_CallbackGatedPowerDown),
                      G_CALLBACK(CGTKScaleControls_CallbackGatedPowerAuto));
  // A hook set after initPulseDisplay leaves all seven units buttons unconnected. Each handler is
  // connected with null data, so it cannot tell which row was clicked from this data.
  if (displayHooks.unitsClicked != nullptr) {
    GtkWidget* units[] = {d->fwdRFPower.unitsButton, d->rflRFPower.unitsButton, d->gatedPower.unitsButton,
                          d->stateArray[0].unitsButton, d->stateArray[1].unitsButton, d->stateArray[2].unitsButton,
                          d->stateArray[3].unitsButton};
    for (GtkWidget* b : units) {
      if (b != nullptr) g_signal_connect(b, "clicked", displayHooks.unitsClicked, nullptr);
    }
  }
  // The display itself is the click data, so the struct must stay where it is while the view
  // exists.
  if (d->title.sensorButton != nullptr) g_signal_connect(d->title.sensorButton, "clicked", G_CALLBACK(onTitleClicked), d);
  if (d->title.configButton != nullptr) {
    g_signal_connect(d->title.configButton, "clicked", G_CALLBACK(onConfigClicked), d);
  }
}

// ---- update ----

void readStoredScales(CGTKPowerDisplay* d) {
  // Runs on every pass and overwrites every scale field with its stored value. A range changed by
  // a button callback or written back by updatePowerRow therefore takes effect on the next pass.
  d->powerType = configuration_getPowerUnitsIsdBm() ? rfPower_dBm : rfPower_W;
  d->enableFwd = configuration_getDisplayFowardPower();
  d->enableRfl = configuration_getDisplayReflectedPower();
  d->scaleFwd = configuration_getRfPowerScale(d->displayIndex, 0);
  d->scaleRfl = configuration_getRfPowerScale(d->displayIndex, 1);
  for (std::size_t i = 0; i < d->stateArray.size(); ++i) {
    d->stateArray[i].powerScale = configuration_getStatePowerScale(d->displayIndex, static_cast<int>(i));
  }
  d->gatedPowerScale = configuration_getGatedPowerScale(d->displayIndex);
}

void showPowerRow(gtkPowerDisplay_RFPower& row, CGTKScaleControls& controls, bool shown) {
  setShown(row.label, shown);
  setShown(row.value, shown);
  setShown(row.unitsButton, shown);
  setShown(controls.container, shown);
}

// PowerFormat_row chooses text, units and range from the power, the stored scale, the unit type
// and the sensor's maximum power.
void updatePowerRow(CGTKPowerDisplay* d, gtkPowerDisplay_RFPower& row, CGTKScaleControls& controls,
                    rfPowerScale& scale, int direction, float power) {
  const PowerRowView view =
      PowerFormat_row(power, scale, d->powerType, sensorPortHandler_getSensorMaxPower(d->sensorChannel));
  // Only scaleIndex is written back, onto a fresh copy of the stored scale, so the other stored
  // fields, such as autoScale, keep the values in configuration.
  if (view.scaleChanged) {
    rfPowerScale stored = configuration_getRfPowerScale(d->displayIndex, direction);
    stored.scaleIndex = view.scale.scaleIndex;
    configuration_setRfPowerScale(stored, d->displayIndex, direction);
  }
  scale = view.scale;
  // An over-range reading turns both the row's title and its value red; otherwise they return to
  // grey and white.
  setColour(row.label, view.overRange ? &textColorRed : &textColorLightGrey);
  setColour(row.value, view.overRange ? &textColorRed : &textColorWhite);
  CGTKScaleControls_setVisible(&controls, view.showScale);
  setText(row.unitsButtonLabel, view.units.data());
  setText(row.value, view.text.data());
}

// The colour is reset to white because showNoValue greys the value while there is no reading.
void writeValue(gtkPowerDisplay_RFPower& row, const PulseValueView& view) {
  setColour(row.value, &textColorWhite);
  setText(row.value, view.text.data());
  setText(row.unitsButtonLabel, view.units.data());
}

// Mean, maximum, minimum of one gate or state into three labels; returns
// whether any was over range.
bool showPowerGroup(CGTKPowerDisplay* d, const std::array<GtkWidget*, 3>& labels, GtkWidget* unitsLabel,
                    CGTKScaleControls& controls, rfPowerScale& scale, const PULSE_STATES& values,
                    const auto& storeIndex) {
  const PulsePowerGroupView view = PulseFormat_powerGroup(values.mean, values.max, values.min, scale, d->powerType,
                                                          sensorPortHandler_getSensorMaxPower(d->sensorChannel));
  if (view.scaleChanged) storeIndex(view.scale.scaleIndex);
  scale = view.scale;
  // view.text and view.overRange are indexed 0 to 2 in the same order as labels: mean, max, min.
  for (std::size_t i = 0; i < labels.size(); ++i) {
    setColour(labels[i], view.overRange[i] ? &textColorRed : &textColorWhite);
    setText(labels[i], view.text[i].data());
    // The labels are shown again on each pass because updateStates hides the values of states
    // beyond numStates.
    setShown(labels[i], true);
  }
  setText(unitsLabel, view.units.data());
  CGTKScaleControls_setVisible(&controls, view.showScale);
  return view.anyOverRange();
}

void updateGated(CGTKPowerDisplay* d, const SENSOR_MEASUREMENTS& m) {
  setShown(d->pGridState, false);
  setShown(d->pGridGated, true);
  gtkPowerDisplay_GatedPower& g = d->gatedPower;
  // The configuration slot is the display index, not the sensor port; the lambda captures it by
  // value.
  const int channel = d->displayIndex;
  showPowerGroup(d, {g.meanValue, g.maxValue, g.minValue}, g.unitsButtonLabel, d->scaleControlsGatedPower,
                 d->gatedPowerScale, PULSE_STATES{m.gateMin, m.gateMax, m.gateMean}, [channel](std::uint32_t index) {
                   rfPowerScale stored = configuration_getGatedPowerScale(channel);
                   stored.scaleIndex = index;
                   configuration_setGatedPowerScale(stored, channel);
                 });
}

void updateStates(CGTKPowerDisplay* d, const SENSOR_MEASUREMENTS& m, const SENSOR_CONFIGS& configs) {
  setShown(d->pGridGated, false);
  setShown(d->pGridState, true);
  const int channel = d->displayIndex;
  // The count is capped at the array size. numStates 6 shows all four rows; numStates 2 shows rows
  // 0 and 1 and hides rows 2 and 3, together with their range controls.
  const std::size_t shownStates = std::min<std::size_t>(configs.numStates, d->stateArray.size());
  for (std::size_t i = 0; i < d->stateArray.size(); ++i) {
    gtkPowerDisplay_PulseState& s = d->stateArray[i];
    const bool shown = i < shownStates;
    // A state the sensor does not measure shows nothing, not even its title:
    // an empty "State 3" row reads as a state measuring nothing.
    setShown(s.state, shown);
    setShown(s.unitsButton, shown);
    if (!shown) {
      for (GtkWidget* w : {s.mean, s.max, s.min}) setShown(w, false);
      CGTKScaleControls_setVisible(&s.scaleControls, false);
      continue;
    }
    const int state = static_cast<int>(i);
    const bool over = showPowerGroup(d, {s.mean, s.max, s.min}, s.unitsButtonLabel, s.scaleControls, s.powerScale,
                                     m.pulseStates[i], [channel, state](std::uint32_t index) {
                                       rfPowerScale stored = configuration_getStatePowerScale(channel, state);
                                       stored.scaleIndex = index;
                                       configuration_setStatePowerScale(stored, channel, state);
                                     });
    // If any of the state's three values is over range, its title turns red too; otherwise it goes
    // back to grey.
    setColour(s.state, over ? &textColorRed : &textColorLightGrey);
  }
}

// A value without a reading: dashes in grey.
void showNoValue(GtkWidget* value, GtkWidget* unitsLabel, const char* units) {
  setColour(value, &textColorLightGrey);
  setText(value, kNoReadingText);
  if (unitsLabel != nullptr && units != nullptr) setText(unitsLabel, units);
}

// Every value of the view without a reading; the pages and rows shown stay
// those of the sensor's configuration.
void showNoPulseReading(CGTKPowerDisplay* d, const SENSOR_CONFIGS& configs, bool states) {
  // In dBm mode the units are "dBm". Otherwise they are the stored range's label, with the index
  // clamped to kTopRange, so a stored index of kTopRange + 5 shows the top range's label.
  const auto unitsOf = [d](const rfPowerScale& scale) {
    return d->powerType == rfPower_dBm
               ? "dBm"
               : rangeFormats[std::min<std::uint32_t>(scale.scaleIndex, kTopRange)].displayLabel;
  };
  setColour(d->fwdRFPower.label, &textColorLightGrey);
  setColour(d->rflRFPower.label, &textColorLightGrey);
  showNoValue(d->fwdRFPower.value, d->fwdRFPower.unitsButtonLabel, unitsOf(d->scaleFwd));
  showNoValue(d->rflRFPower.value, d->rflRFPower.unitsButtonLabel, unitsOf(d->scaleRfl));
  // The timing rows and the frequency show dashes, and their units are cleared to "".
  for (gtkPowerDisplay_RFPower* row : {&d->period, &d->repeat, &d->width, &d->dutyCycleVal, &d->frequency}) {
    showNoValue(row->value, row->unitsButtonLabel, "");
  }
  // The page is chosen from the sensor's configuration, as in a live update, so the view does not
  // switch between gated and state pages when readings stop.
  if (!states) {
    setShown(d->pGridState, false);
    setShown(d->pGridGated, true);
    gtkPowerDisplay_GatedPower& g = d->gatedPower;
    for (GtkWidget* w : {g.meanValue, g.maxValue, g.minValue}) showNoValue(w, nullptr, nullptr);
    setText(g.unitsButtonLabel, unitsOf(d->gatedPowerScale));
    return;
  }
  setShown(d->pGridGated, false);
  setShown(d->pGridState, true);
  const std::size_t shownStates = std::min<std::size_t>(configs.numStates, d->stateArray.size());
  for (std::size_t i = 0; i < d->stateArray.size(); ++i) {
    gtkPowerDisplay_PulseState& s = d->stateArray[i];
    const bool shown = i < shownStates;
    setShown(s.state, shown);
    setShown(s.unitsButton, shown);
    for (GtkWidget* w : {s.mean, s.max, s.min}) {
      setShown(w, shown);
      if (shown) showNoValue(w, nullptr, nullptr);
    }
    if (!shown) {
      CGTKScaleControls_setVisible(&s.scaleControls, false);
      continue;
    }
    setColour(s.state, &textColorLightGrey);
    setText(s.unitsButtonLabel, unitsOf(s.powerScale));
  }
}

}  // namespace

// The hooks are copied by value. They must be set before initPulseDisplay, because connectSignals
// connects the units buttons only if unitsClicked is already set.
void PulseDisplay_setHooks(const PulseDisplayHooks& hooks) { displayHooks = hooks; }

// Order matters: styles are registered, the file is loaded and bound, then stored scales are read
// before styling so the auto pictures are correct. Signals, placement and show_all follow, then
// the notice and the first mode. The state grid is hidden last, so the gated page shows until the
// first update picks a page.
bool initPulseDisplay(GtkWidget* container, CGTKPowerDisplay* instance, bool fullScreen) {
  // Each view's init registers both sheets again at the same priorities.
  WidgetUtils_registerStyle(css_pulse_disp, kPulseStylePriority);
  WidgetUtils_registerStyle(kPulseButtonCss, kPulseStylePriority + 1);
  instance->container = container;
  instance->isPulseView = true;
  instance->pulseFullScreen = fullScreen;
  const char* file = fullScreen ? kFullScreenFile : kHalfScreenFile;
  GError* error = nullptr;
  GtkBuilder* builder = gtk_builder_new();
  // On a failed load the builder is released, and pulseBuilder and isPulseView are left as they
  // were.
  if (gtk_builder_add_from_file(builder, file, &error) == 0) {
    DIAGNOSTIC("Error loading file: %s (%s)\n", file, error != nullptr ? error->message : "");
    if (error != nullptr) g_error_free(error);
    g_object_unref(builder);
    return false;
  }
  instance->pulseBuilder = builder;
  Binder binder{builder, file};
  bindWidgets(binder, instance);
  // After a failed bind the builder stays held in pulseBuilder, and isPulseView is false, so every
  // public entry point below returns at once.
  if (!binder.complete || instance->pulseScreen == nullptr) {
    instance->isPulseView = false;
    return false;
  }
  readStoredScales(instance);
  applyStyle(instance, fullScreen);
  connectSignals(instance);
  // The view sits at the container's origin; a null container leaves it unplaced.
  if (container != nullptr) gtk_fixed_put(GTK_FIXED(container), instance->pulseScreen, 0, 0);
  // show_all makes both grids and every row visible. CGTKPowerDisplay_setup and the next lines
  // hide what the mode and page must not show.
  gtk_widget_show_all(instance->pulseScreen);
  // The notice goes where the view leaves room: full screen right of the
  // timing rows (below the range buttons, above the states), half screen in
  // the title row between the sensor button and the gear.
  if (fullScreen) {
    CGTKPowerDisplay_createNotice(instance, instance->pulseScreen, 700, 250, 310, fontSize30);
  } else {
    CGTKPowerDisplay_createNotice(instance, instance->pulseScreen, 340, 12, 600, fontSize23);
  }
  // The full view starts in modeSingleSimple and the half view in modeDualSimple. Updates then
  // switch modes through PulseFormat_mode.
  CGTKPowerDisplay_setup(instance, fullScreen ? modeSingleSimple : modeDualSimple);
  setShown(instance->pGridState, false);
  return true;
}

// Returns any widget in the view's builder by id. It gives nullptr for a null instance, a view
// with no builder, a null id, or an object that is missing or not a widget.
GtkWidget* PulseDisplay_lookup(const CGTKPowerDisplay* instance, const char* id) {
  if (instance == nullptr || instance->pulseBuilder == nullptr || id == nullptr) return nullptr;
  GObject* object = gtk_builder_get_object(instance->pulseBuilder, id);
  return object != nullptr && GTK_IS_WIDGET(object) ? GTK_WIDGET(object) : nullptr;
}

void CGTKPowerDisplay_setup(CGTKPowerDisplay* instance, pwrDisplayMode mode) {
  if (!instance->isPulseView) return;
  // A mode outside modeSingleSimple to modeDualMulti falls back to modeSingleSimple before it is
  // used to index pwrDispModeLayout.
  if (mode < modeSingleSimple || mode > modeDualMulti) mode = modeSingleSimple;
  // Fonts and pictures are applied only on a change of mode: restyling
  // would cost every pass a new layout.
  if (instance->pulseModeApplied && instance->pulseMode == mode) return;
  instance->pulseMode = mode;
  instance->pulseModeApplied = true;
  const gtkPwrDispModeLayout& l = pwrDispModeLayout[static_cast<std::size_t>(mode)];
  // Only the power and frequency rows take the mode's small and large fonts. The timing rows keep
  // the fonts set by applyStyle.
  for (gtkPowerDisplay_RFPower* row : {&instance->fwdRFPower, &instance->rflRFPower, &instance->frequency}) {
    setFont(row->label, l.small);
    setFont(row->unitsButtonLabel, l.small);
    setFont(row->value, l.large);
  }
  setColour(instance->frequency.label, &textColorLightGrey);
  setColour(instance->frequency.value, &textColorWhite);
  setColour(instance->frequency.unitsButtonLabel, &textColorLightGrey);
  for (CGTKScaleControls* c : {&instance->scaleControlsFwd, &instance->scaleControlsRfl}) {
    setButtonPicture(c->gtkScaleUp, l.imageFileUp);
    setButtonPicture(c->gtkScaleDown, l.imageFileDown);
  }
  // The period, repetition, width and duty rows show only in simple modes. The frequency units
  // label is shown in every mode.
  const bool simple = PulseFormat_isSimpleMode(mode);
  for (gtkPowerDisplay_RFPower* row : {&instance->period, &instance->repeat, &instance->width, &instance->dutyCycleVal}) {
    setShown(row->label, simple);
    setShown(row->value, simple);
    setShown(row->unitsButtonLabel, simple);
  }
  setShown(instance->frequency.unitsButtonLabel, true);
}

// Called on every display pass. The stored scales and flags are reloaded first, so changes made by
// the button callbacks appear here.
void CGTKPowerDisplay_updatePulseMeasurements(CGTKPowerDisplay* instance, SENSOR_MEASUREMENTS measurements) {
  if (!instance->isPulseView) return;
  readStoredScales(instance);
  // The configuration gear is shown only while the view's port is a USB port.
  setShown(instance->title.configButton, SensorPort_isUsb(instance->sensorChannel));
  showPowerRow(instance->fwdRFPower, instance->scaleControlsFwd, instance->enableFwd);
  showPowerRow(instance->rflRFPower, instance->scaleControlsRfl, instance->enableRfl);
  // The configuration of the view's own sensor, copied under the port's
  // lock; a serial port gives that of a port without USB sensor.
  const SENSOR_CONFIGS configs = sensorPortHandler_getSensorConfigs(instance->sensorChannel);
  const bool states = PulseFormat_usesStates(configs);
  // When PowerFormat_freshness judges the reading too old for the port's stale time, the mode is
  // still updated from the configuration and every value shows dashes.
  if (!CGTKPowerDisplay_showFreshness(instance, PowerFormat_freshness(measurements, getTime_ms(), sensorPortHandler_getStaleAfter_ms(instance->sensorChannel)))) {
    CGTKPowerDisplay_setup(instance, PulseFormat_mode(configs, SensorInstance_GetActiveCount()));
    showNoPulseReading(instance, configs, states);
    return;
  }
  // Both powers must be numbers, or neither row is written and each keeps its text from the last
  // pass.
  if (!std::isnan(measurements.fwdPwrVal) && !std::isnan(measurements.rflPwrVal)) {
    if (instance->enableFwd) {
      updatePowerRow(instance, instance->fwdRFPower, instance->scaleControlsFwd, instance->scaleFwd, 0,
                     measurements.fwdPwrVal);
    }
    if (instance->enableRfl) {
      updatePowerRow(instance, instance->rflRFPower, instance->scaleControlsRfl, instance->scaleRfl, 1,
                     measurements.rflPwrVal);
    }
  }
  // The timing rows are written only on the gated page, since a configuration that uses states
  // leaves them unwritten.
  if (!states) {
    writeValue(instance->period, PulseFormat_time(measurements.prdVal));
    writeValue(instance->repeat, PulseFormat_frequency(measurements.prfVal));
    writeValue(instance->width, PulseFormat_time(measurements.widthVal));
    writeValue(instance->dutyCycleVal, PulseFormat_dutyCycle(measurements.dutyCycleVal));
  }
  // The mode follows the sensor configuration and the count of active sensors. Restyling happens
  // only when the mode changes.
  CGTKPowerDisplay_setup(instance, PulseFormat_mode(configs, SensorInstance_GetActiveCount()));
  writeValue(instance->frequency, PulseFormat_frequency(measurements.freqVal));
  if (states) {
    updateStates(instance, measurements, configs);
  } else {
    updateGated(instance, measurements);
  }
}

// Ties the view to a display slot and a sensor port, then reloads the stored scales and sets each
// auto button to match its stored autoScale flag. The label length is capped at kMaxSensorLabel.
void CGTKPowerDisplay_preparePulse(CGTKPowerDisplay* instance, int displayIndex, int port, int labelLength) {
  if (!instance->isPulseView) return;
  CGTKPowerDisplay_setDisplayIndex(instance, displayIndex);
  CGTKPowerDisplay_setSensorChannel(instance, port);
  readStoredScales(instance);
  CGTKScaleControls_setAuto(instance->scaleControlsFwd.gtkScaleAutoOn, instance->scaleFwd.autoScale);
  CGTKScaleControls_setAuto(instance->scaleControlsRfl.gtkScaleAutoOn, instance->scaleRfl.autoScale);
  for (gtkPowerDisplay_PulseState& s : instance->stateArray) {
    CGTKScaleControls_setAuto(s.scaleControls.gtkScaleAutoOn, s.powerScale.autoScale);
  }
  CGTKScaleControls_setAuto(instance->scaleControlsGatedPower.gtkScaleAutoOn, instance->gatedPowerScale.autoScale);
  CGTKPowerDisplay_setSensorLabel(instance, std::min(labelLength, kMaxSensorLabel));
}
