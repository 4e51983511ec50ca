/*
 * Builds and refreshes the GTK widgets of one power meter display: a title row with a sensor
 * button, forward, reflected and match rows, an optional time-power graph and a freshness notice,
 * all placed in a fixed container the caller supplies. CGTKPowerDisplay_Create reads the settings
 * and stored scales, then builds the rows, scale controls, graph and notice in that order.
 * CGTKPowerDisplay_updateMeasurements then runs on each pass: it rereads the settings, applies row
 * visibility, gates on freshness and fills each enabled row from the PowerFormat_* helpers.
 * Widgets are touched only on a change, through cached colours, compared label text and cached
 * freshness. A separate no-connection display pairs a title label with a read-only, wrapped text
 * view.
 */
#include "power_display.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "display_fsm.h"
#include "log_manager.h"
#include "meter_style.h"
#include "ranges.h"
#include "simple_timer.h"
#include "text_field.h"
#include "widget_utils.h"

namespace {

// Priority given when the pulse stylesheet is registered; both create functions register it with
// this same value.
constexpr guint kPulseStylePriority = 800;
// Upper bound on the sensor label's length including its end; the label buffer has one more byte
// for the terminating NUL.
constexpr int kMaxSensorLabel = 30;
constexpr int kDescriptionWidth = 980;
constexpr int kTitleRowWidth = 1024;
constexpr int kRowHeight = 100;
constexpr int kDualRowHeight = 95;

// Colour is applied only when the layout entry has one, so the widget otherwise keeps its default;
// the font is always applied, and the float coordinates are truncated to whole pixels.
void placeStyled(GtkWidget* container, GtkWidget* widget, const gtkWidgetParameters& p) {
  if (p.fgColor != nullptr) setWidgetFgColor(widget, p.fgColor);
  setWidgetFont(widget, Layout_font(p));
  gtk_fixed_put(GTK_FIXED(container), widget, static_cast<int>(p.x), static_cast<int>(p.y));
}

// The colour pairs of a row: a number, a number over range, no reading.
enum RowColours { rowNumber = 0, rowOverRange = 1, rowNoReading = 2 };

// Restyling a widget invalidates its style on every pass: only on a change.
void setRowColours(gtkPowerDisplay_RFPower* row, RowColours wanted) {
  if (row->shownColours == wanted) return;
  row->shownColours = wanted;
  // The title is red only over range; a number and no reading both leave it grey, while the value
  // below tells them apart with white and grey.
  if (row->label != nullptr) setWidgetFgColor(row->label, wanted == rowOverRange ? &textColorRed : &textColorLightGrey);
  if (row->value == nullptr) return;
  setWidgetFgColor(row->value, wanted == rowOverRange   ? &textColorRed
                               : wanted == rowNoReading ? &textColorLightGrey
                                                        : &textColorWhite);
}

// Where a layout shows the notice, in the display's container (before the
// vertical offset): below the rows where the layout leaves room, in the
// title row's free end, or over the graph's plot.
struct NoticePlace {
  int x;
  int y;
  int width;
  // A pointer to the font global, dereferenced when the notice is created, so the font that global
  // holds at that moment is used.
  PangoFontDescription* const* font;
};
// Indexed by parameters.layout, so the entry order follows the layout enumeration; Create adds the
// display's yOffset to each y.
constexpr std::array<NoticePlace, layoutTypeCount> kNoticePlaces = {{
    {40, 590, 950, &fontSize40},  // single: below the match row
    {80, 420, 900, &fontSize40},  // single with graph: over the plot's upper part
    {520, 8, 480, &fontSize23},   // dual: the title row's free end
    {610, 90, 400, &fontSize30},  // dual with graph: over the plot
}};

// dBm has a fixed unit; watts take the range's label, with the index clamped to kTopRange so a
// stored index beyond the table still reads a valid entry.
const char* unitsOf(rfPowerType powerType, const rfPowerScale& scale) {
  return powerType == rfPower_dBm ? "dBm"
                                  : rangeFormats[std::min<std::uint32_t>(scale.scaleIndex, kTopRange)].displayLabel;
}

void setLabelText(GtkWidget* label, const char* text) {
  if (label == nullptr) return;
  // Setting the same text again would queue a resize on every pass.
  if (std::strcmp(gtk_label_get_text(GTK_LABEL(label)), text) != 0) gtk_label_set_text(GTK_LABEL(label), text);
}

void setShown(GtkWidget* widget, bool shown) {
  if (widget == nullptr) return;
  if (shown) {
    gtk_widget_show(widget);
  } else {
    gtk_widget_hide(widget);
  }
}

// Called from Create and on every update pass, so a changed setting takes effect on the next pass
// without rebuilding any widget.
void readDisplaySettings(CGTKPowerDisplay* d) {
  d->powerType = configuration_getPowerUnitsIsdBm() ? rfPower_dBm : rfPower_W;
  d->matchType = configuration_getMatchMeasurementType();
  d->enableFwd = configuration_getDisplayFowardPower();
  d->enableRfl = configuration_getDisplayReflectedPower();
  d->enableMatch = configuration_getDisplayMatch();
}

// The match row has no scale controls, hence the null; hiding a row also hides its controls, but
// showing one leaves the controls to updatePowerRow.
void applyRowVisibility(CGTKPowerDisplay* d) {
  gtkPowerDisplay_setVisible(&d->fwdRFPower, &d->scaleControlsFwd, d->enableFwd);
  gtkPowerDisplay_setVisible(&d->rflRFPower, &d->scaleControlsRfl, d->enableRfl);
  gtkPowerDisplay_setVisible(&d->match, nullptr, d->enableMatch);
}

// One power row from one reading. A changed automatic range is stored (only
// then: every store rewrites the settings file).
void updatePowerRow(CGTKPowerDisplay* d, gtkPowerDisplay_RFPower* row, CGTKScaleControls* controls,
                    rfPowerScale* scale, int direction, float power) {
  // The rated power is fetched per reading, so a sensor identified after creation moves the
  // over-range threshold from then on.
  const float maxPower = sensorPortHandler_getSensorMaxPower(d->sensorChannel);
  const PowerRowView view = PowerFormat_row(power, *scale, d->powerType, maxPower);
  // Only the watts autorange can set scaleChanged; the stored scale is reread and only its index
  // replaced, so its other stored fields keep their values. Direction 0 is forward, 1 reflected.
  if (view.scaleChanged) {
    rfPowerScale stored = configuration_getRfPowerScale(d->displayIndex, direction);
    stored.scaleIndex = view.scale.scaleIndex;
    configuration_setRfPowerScale(stored, d->displayIndex, direction);
  }
  *scale = view.scale;
  setRowColours(row, view.overRange ? rowOverRange : rowNumber);
  // showScale is true only in watts, so a dBm row keeps its scale controls hidden.
  CGTKScaleControls_setVisible(controls, view.showScale);
  setLabelText(row->unitsButtonLabel, view.units.data());
  setLabelText(row->value, view.text.data());
}

// The match row always takes number colours; its title and units are rewritten each pass because
// the match type can change between passes.
void updateMatchRow(CGTKPowerDisplay* d, const SENSOR_MEASUREMENTS& m) {
  const MatchView view = PowerFormat_match(m.fwdPwrVal, m.rflPwrVal, d->matchType);
  setRowColours(&d->match, rowNumber);
  setLabelText(d->match.label, view.title);
  setLabelText(d->match.unitsButtonLabel, view.units);
  setLabelText(d->match.value, view.text.data());
}

// A dual layout is recognised by its container's widget name starting with "dual"; a null or
// unnamed container counts as single.
bool isDualContainer(GtkWidget* container) {
  const char* name = container != nullptr ? gtk_widget_get_name(container) : nullptr;
  return name != nullptr && std::strncmp(name, "dual", 4) == 0;
}

// Every row of a CW display without a reading.
void showNoReading(CGTKPowerDisplay* d) {
  gtkPowerDisplay_showNoReading(&d->fwdRFPower, unitsOf(d->powerType, d->scaleFwd));
  gtkPowerDisplay_showNoReading(&d->rflRFPower, unitsOf(d->powerType, d->scaleRfl));
  const MatchView match = PowerFormat_match(0.0F, 0.0F, d->matchType);
  setLabelText(d->match.label, match.title);
  gtkPowerDisplay_showNoReading(&d->match, match.units);
}

// The stored callback is a generic pointer cast back to the GTK handler signature; it receives the
// display index at click time, so a later setDisplayIndex is honoured.
void onSensorButtonClicked(GtkWidget* widget, gpointer data) {
  auto* d = static_cast<CGTKPowerDisplay*>(data);
  using Handler = void (*)(GtkWidget*, gpointer);
  if (d->sensorInfoClicked != nullptr) {
    reinterpret_cast<Handler>(d->sensorInfoClicked)(widget, GINT_TO_POINTER(d->displayIndex));
  }
}

// Hooks handed to the graph, which calls them with the owner pointer given to
// CGTKTimePowerGraph_create.
int ownerDisplayIndex(CGTKPowerDisplay* owner) { return owner->displayIndex; }
void ownerSensorLabel(CGTKPowerDisplay* owner, char* buffer, int length) {
  CGTKPowerDisplay_getSensorLabel(owner, buffer, length);
}

void setNoConnectionTexts(CGTKNoConnectionDisplay* instance, const NoConnectionTexts& texts) {
  CGTKNoConnectionDisplay_setTitle(instance, texts.title.c_str());
  CGTKNoConnectionDisplay_setDescription(instance, texts.description.c_str());
}

}  // namespace

// The layout array is read as 0 title, 1 value, 2 units button. The row's final visibility is set
// later by applyRowVisibility, after Create's show_all.
void gtkPowerDisplay_RFPower_create(gtkPowerDisplay_RFPower* row, const CGTKPowerDisplay_RFPower_Parameters& p) {
  row->container = gtk_fixed_new();
  const gtkWidgetParameters* layout = p.layoutParameters;
  // The value goes in first so that the title is drawn over it: in the
  // compact layouts the value's leading blank overlaps the title's end.
  row->value = gtk_label_new("");
  gtk_widget_set_name(row->value, "rowValue");
  placeStyled(row->container, row->value, layout[1]);
  row->label = gtk_label_new(p.title);
  gtk_widget_set_name(row->label, "rowTitle");
  placeStyled(row->container, row->label, layout[0]);
  row->unitsButton = gtk_button_new_with_label(p.units);
  gtk_widget_set_name(row->unitsButton, "unitsButton");
  gtk_button_set_relief(GTK_BUTTON(row->unitsButton), GTK_RELIEF_NONE);
  gtk_widget_set_can_focus(row->unitsButton, FALSE);
  // The label may be null; then only the button itself gets the layout's colour and no font is
  // set.
  row->unitsButtonLabel = WidgetUtils_buttonLabel(row->unitsButton);
  setWidgetFgAndBgColors(row->unitsButton, layout[2].fgColor, &bgColorBlack);
  if (row->unitsButtonLabel != nullptr) {
    if (layout[2].fgColor != nullptr) setWidgetFgColor(row->unitsButtonLabel, layout[2].fgColor);
    setWidgetFont(row->unitsButtonLabel, Layout_font(layout[2]));
  }
  gtk_fixed_put(GTK_FIXED(row->container), row->unitsButton, static_cast<int>(layout[2].x),
                static_cast<int>(layout[2].y));
  // All three rows connect the same callback, with no user data.
  if (p.callbackMeasFunction != nullptr) g_signal_connect(row->unitsButton, "clicked", p.callbackMeasFunction, nullptr);
  setShown(row->container, p.isVisible);
}

void CGTKPowerDisplay_Create(CGTKPowerDisplay* instance, const CGTKPowerDisplay_Parameters& parameters) {
  WidgetUtils_registerStyle(css_pulse_disp, kPulseStylePriority);
  instance->sensorChannel = parameters.sensorChannel;
  instance->displayIndex = parameters.displayIndex;
  instance->container = parameters.container;
  readDisplaySettings(instance);
  // Direction 0 is forward and 1 reflected here, in the scale controls and in updatePowerRow.
  instance->scaleFwd = configuration_getRfPowerScale(instance->displayIndex, 0);
  instance->scaleRfl = configuration_getRfPowerScale(instance->displayIndex, 1);
  // parameters.layout indexes both this table and kNoticePlaces.
  const gtkPowerDisplayLayout& layout = sensorChannelLayout[parameters.layout];

  gtkPowerDisplay_Title& title = instance->title;
  title.container = gtk_fixed_new();
  gtk_widget_set_name(title.container, "titleRow");
  title.sensorButton = gtk_button_new_with_label("");
  gtk_widget_set_name(title.sensorButton, "sensorButton");
  gtk_button_set_relief(GTK_BUTTON(title.sensorButton), GTK_RELIEF_NONE);
  gtk_widget_set_can_focus(title.sensorButton, FALSE);
  title.sensorButtonLabel = WidgetUtils_buttonLabel(title.sensorButton);
  setWidgetFgAndBgColors(title.sensorButton, &textColorLightGrey, &bgColorBlack);
  setWidgetFgColor(title.sensorButtonLabel, &textColorLightGrey);
  setWidgetFont(title.sensorButtonLabel, Layout_font(layout.title));
  gtk_fixed_put(GTK_FIXED(title.container), title.sensorButton, static_cast<int>(layout.title.x),
                static_cast<int>(layout.title.y));
  // The configuration button is placed only when one has been set on the title.
  if (title.configButton != nullptr) {
    gtk_fixed_put(GTK_FIXED(title.container), title.configButton, static_cast<int>(layout.configBtn.x),
                  static_cast<int>(layout.configBtn.y));
  }
  // The display shows whichever channel the state machine binds it to (the
  // full-screen views serve channel 1 and channel 2): the click asks for the
  // channel shown then.
  instance->sensorInfoClicked = parameters.callbackSensorInfoFunction;
  g_signal_connect(title.sensorButton, "clicked", G_CALLBACK(onSensorButtonClicked), instance);
  // A height of -1 keeps the row's natural height.
  gtk_widget_set_size_request(title.container, kTitleRowWidth, -1);

  // The match title and units chosen here are only initial; updateMatchRow replaces them from the
  // current match type.
  const bool rl = instance->matchType == rfMatch_RL;
  const auto powerUnits = [&](const rfPowerScale& scale) {
    return instance->powerType == rfPower_dBm ? "dBm"
                                              : rangeFormats[std::min<std::uint32_t>(scale.scaleIndex, kTopRange)].displayLabel;
  };
  gtkPowerDisplay_RFPower_create(&instance->fwdRFPower, {true, "FWD:", powerUnits(instance->scaleFwd),
                                                         parameters.callbackMeasFunction, layout.FwdMeasurement.data()});
  gtkPowerDisplay_RFPower_create(&instance->rflRFPower, {true, "RFL:", powerUnits(instance->scaleRfl),
                                                         parameters.callbackMeasFunction, layout.RflMeasurement.data()});
  gtkPowerDisplay_RFPower_create(&instance->match, {true, rl ? "RL:" : "VSWR:", rl ? "dB" : "",
                                                    parameters.callbackMeasFunction, layout.MatchMeasurement.data()});
  MeterStyle_nameControl(instance->match.unitsButton, kMatchUnitsName);
  // Only the dual-with-graph layout gets narrow rows, 560 wide and 95 high; every other layout
  // gets 1024 by 100.
  const bool dual = parameters.layout == layoutDualChannelWithGraph;
  for (gtkPowerDisplay_RFPower* row : {&instance->fwdRFPower, &instance->rflRFPower, &instance->match}) {
    gtk_widget_set_size_request(row->container, dual ? 560 : kTitleRowWidth, dual ? kDualRowHeight : kRowHeight);
  }

  // Each callback record points into this instance, as do the signal handlers, so the instance
  // must stay at its address for as long as its widgets live.
  instance->callbackDataAutoscaleFwd = {instance, 0, nullptr, &instance->scaleFwd};
  instance->callbackDataAutoscaleRfl = {instance, 1, nullptr, &instance->scaleRfl};
  // Each scale control is placed inside its own power row's container, so hiding the row also
  // hides it.
  CGTKScaleControls_Create(&instance->scaleControlsFwd, 0, &instance->callbackDataAutoscaleFwd, layout.FwdScale.data(),
                           instance->fwdRFPower.container);
  CGTKScaleControls_Create(&instance->scaleControlsRfl, 1, &instance->callbackDataAutoscaleRfl, layout.RflScale.data(),
                           instance->rflRFPower.container);

  // yLinePositions needs at least four entries, one each for the title, forward, reflected and
  // match rows.
  GtkWidget* rows[] = {title.container, instance->fwdRFPower.container, instance->rflRFPower.container,
                       instance->match.container};
  for (std::size_t i = 0; i < 4; ++i) {
    gtk_fixed_put(GTK_FIXED(instance->container), rows[i], 0,
                  static_cast<int>(parameters.yLinePositions[i] + parameters.yOffset));
  }

  // A zero graph height means the layout has no graph; hasGraph then stays false, and
  // setDisplayIndex does not rebind a graph.
  if (layout.graph.height != 0) {
    // The graph asks its owner for the channel and for the sensor label that
    // titles its settings dialog.
    CGTKTimePowerGraph_setOwnerHooks({ownerDisplayIndex, ownerSensorLabel});
    // The index is clamped to 0..1 to stay within sensorDisplays: -1 reads channel 0 and 5 reads
    // channel 1.
    auto& channel = sensorDisplays[static_cast<std::size_t>(std::clamp(instance->displayIndex, 0, 1))];
    CGTKTimePowerGraph_create(&instance->graph, instance->container, static_cast<int>(layout.graph.x),
                              static_cast<int>(layout.graph.y + parameters.yOffset),
                              static_cast<int>(layout.graph.width), static_cast<int>(layout.graph.height),
                              &channel.graphDataPwr, instance);
    CGTKTimePowerGraph_setName(&instance->graph, parameters.name);
    instance->hasGraph = true;
  }
  // After the graph: a fixed container draws its children in order, and the
  // notice goes over the plot in the graph layouts.
  const NoticePlace& place = kNoticePlaces[parameters.layout];
  // With the single layout and a yOffset of 20, the notice lands at x 40, y 610, 950 wide.
  CGTKPowerDisplay_createNotice(instance, instance->container, place.x, place.y + static_cast<int>(parameters.yOffset),
                                place.width, *place.font);
  // Only the title and rows are shown here; the notice was marked no-show-all, so it stays hidden
  // until the freshness rule shows it.
  gtk_widget_show_all(title.container);
  for (gtkPowerDisplay_RFPower* row : {&instance->fwdRFPower, &instance->rflRFPower, &instance->match}) {
    gtk_widget_show_all(row->container);
  }
  // Runs after show_all so that disabled rows end hidden.
  applyRowVisibility(instance);
}

void CGTKPowerDisplay_updateMeasurements(CGTKPowerDisplay* instance, SENSOR_MEASUREMENTS measurements) {
  readDisplaySettings(instance);
  applyRowVisibility(instance);
  // The configuration button shows only for sensor channels 2 and above.
  if (instance->title.configButton != nullptr) setShown(instance->title.configButton, instance->sensorChannel >= 2);
  // A reading that is not fresh turns every row into no reading and ends the pass before any
  // formatting.
  if (!CGTKPowerDisplay_showFreshness(instance, PowerFormat_freshness(measurements, getTime_ms(), sensorPortHandler_getStaleAfter_ms(instance->sensorChannel)))) {
    showNoReading(instance);
    return;
  }
  // A NaN on either side skips the pass and leaves the previous values shown, even though the
  // notice already reports fresh.
  if (std::isnan(measurements.fwdPwrVal) || std::isnan(measurements.rflPwrVal)) return;
  if (instance->enableFwd) {
    updatePowerRow(instance, &instance->fwdRFPower, &instance->scaleControlsFwd, &instance->scaleFwd, 0,
                   measurements.fwdPwrVal);
  }
  if (instance->enableRfl) {
    updatePowerRow(instance, &instance->rflRFPower, &instance->scaleControlsRfl, &instance->scaleRfl, 1,
                   measurements.rflPwrVal);
  }
  // The match row uses both raw readings, whether or not the forward and reflected rows are
  // enabled.
  if (instance->enableMatch) updateMatchRow(instance, measurements);
}

void CGTKPowerDisplay_createNotice(CGTKPowerDisplay* instance, GtkWidget* parent, int x, int y, int width,
                                   PangoFontDescription* font) {
  // With no parent the notice stays unset, and showFreshness then only reports freshness.
  if (parent == nullptr) return;
  GtkWidget* notice = gtk_label_new("");
  gtk_widget_set_name(notice, "readingNotice");
  gtk_label_set_line_wrap(GTK_LABEL(notice), TRUE);
  gtk_label_set_justify(GTK_LABEL(notice), GTK_JUSTIFY_CENTER);
  gtk_widget_set_size_request(notice, width, -1);
  // A single character for max width lets the width request alone decide where lines wrap.
  gtk_label_set_max_width_chars(GTK_LABEL(notice), 1);  // wrap at the requested width, not at the text's
  // Black behind the words: over a graph the old trace must not run through them.
  setWidgetFgAndBgColors(notice, &textColorRed, &bgColorBlack);
  setWidgetFgColor(notice, &textColorRed);
  setWidgetFont(notice, font);
  gtk_widget_set_no_show_all(notice, TRUE);  // shown only by the freshness rule
  gtk_fixed_put(GTK_FIXED(parent), notice, x, y);
  instance->notice = notice;
  // -1 is no freshness value, so the first showFreshness call always sets the notice's text and
  // visibility.
  instance->shownFreshness = -1;
}

// Returns true only for a fresh reading; the notice is touched only when freshness differs from
// the last value shown.
bool CGTKPowerDisplay_showFreshness(CGTKPowerDisplay* instance, ReadingFreshness freshness) {
  if (instance->shownFreshness != freshness) {
    instance->shownFreshness = freshness;
    if (instance->notice != nullptr) {
      setLabelText(instance->notice, PowerFormat_noReadingNotice(freshness));
      setShown(instance->notice, freshness != readingFresh);
    }
  }
  return freshness == readingFresh;
}

void gtkPowerDisplay_showNoReading(gtkPowerDisplay_RFPower* row, const char* units) {
  setRowColours(row, rowNoReading);
  setLabelText(row->value, kNoReadingText);
  // A null unit leaves the units label as it was.
  if (units != nullptr) setLabelText(row->unitsButtonLabel, units);
}

// Pulls both stored scales into the display's copies and refreshes both scale controls from the
// same stored values.
void CGTKPowerDisplay_updateScale(CGTKPowerDisplay* instance) {
  instance->scaleFwd = configuration_getRfPowerScale(instance->displayIndex, 0);
  instance->scaleRfl = configuration_getRfPowerScale(instance->displayIndex, 1);
  CGTKScaleControls_updateScale(&instance->scaleControlsFwd, instance->displayIndex, 0);
  CGTKScaleControls_updateScale(&instance->scaleControlsRfl, instance->displayIndex, 1);
}

// Only 0 and 1 are accepted; anything else is logged and ignored, and a graph is rebound to the
// new channel's power data.
void CGTKPowerDisplay_setDisplayIndex(CGTKPowerDisplay* instance, int index) {
  if (index < 0 || index > 1) {
    DIAGNOSTIC("Invalid display index %d\n", index);
    return;
  }
  instance->displayIndex = index;
  if (instance->hasGraph) {
    CGTKTimePowerGraph_setGraphDataInstance(&instance->graph,
                                            &sensorDisplays[static_cast<std::size_t>(index)].graphDataPwr);
  }
}

int CGTKPowerDisplay_getDisplayIndex(const CGTKPowerDisplay* instance) { return instance->displayIndex; }
// Takes effect on the next pass, since each update and each label read asks for the channel again.
void CGTKPowerDisplay_setSensorChannel(CGTKPowerDisplay* instance, int channel) { instance->sensorChannel = channel; }
int CGTKPowerDisplay_getSensorChannel(const CGTKPowerDisplay* instance) { return instance->sensorChannel; }

// snprintf writes at most length-1 characters plus the NUL; PowerFormat_sensorLabel already keeps
// within that room.
void CGTKPowerDisplay_getSensorLabel(const CGTKPowerDisplay* instance, char* buffer, int length) {
  if (buffer == nullptr || length <= 0) return;
  const SENSOR_STATUS status = sensorPortHandler_getSensorStatus(instance->sensorChannel);
  const SENSOR_INFORMATION_DATA info = sensorPortHandler_getSensorInformation(instance->sensorChannel);
  const std::string label =
      PowerFormat_sensorLabel(status.status, SensorPort_isSerial(instance->sensorChannel),
                              TextField_view(info.sensorIdentity.sensorModel), TextField_view(info.serialNumber), length);
  std::snprintf(buffer, static_cast<std::size_t>(length), "%s", label.c_str());
}

void CGTKPowerDisplay_setSensorLabel(CGTKPowerDisplay* instance, int maxLength) {
  char label[kMaxSensorLabel + 1];
  // maxLength is clamped to 1..30, so the 31-byte buffer is never overrun: 50 becomes 30, and 0
  // becomes 1, which yields an empty label.
  CGTKPowerDisplay_getSensorLabel(instance, label, std::clamp(maxLength, 1, kMaxSensorLabel));
  GtkWidget* button = instance->title.sensorButton;
  if (button == nullptr) return;
  setLabelText(instance->title.sensorButtonLabel, label);
  // The label is set on every display pass; restyling it each time would
  // invalidate the button's style on every pass.
  if (instance->title.clickablePainted) return;
  // The flag makes the clickable colours apply once; later calls only update the text.
  instance->title.clickablePainted = true;
  setWidgetFgAndBgColors(button, &textColorClickable, &bgColorBlack);
  setWidgetFgColor(instance->title.sensorButtonLabel, &textColorClickable);
}

// Fetches the port's rated power and leaves the rule to PowerFormat, which replaces an unknown
// rating.
float gtkPowerDisplay_getMaxPowerForRange(int sensorChannel, rfPowerScale scale, rfPowerType powerType) {
  return PowerFormat_maxPowerForRange(sensorPortHandler_getSensorMaxPower(sensorChannel), scale, powerType);
}

bool gtkPowerDisplay_isOverRange(int sensorChannel, float power, rfPowerScale scale, rfPowerType powerType) {
  return PowerFormat_isOverRange(sensorPortHandler_getSensorMaxPower(sensorChannel), power, scale, powerType);
}

void gtkPowerDisplay_setVisible(gtkPowerDisplay_RFPower* row, CGTKScaleControls* scaleControls, bool visible) {
  if (row != nullptr) setShown(row->container, visible);
  // Showing a row does not show its scale controls; that is left to updatePowerRow.
  if (scaleControls != nullptr && !visible) CGTKScaleControls_setVisible(scaleControls, false);
}

void CGTKNoConnectionDisplay_Create(CGTKNoConnectionDisplay* instance, const CGTKPowerDisplay_Parameters& parameters,
                                    const char* title) {
  WidgetUtils_registerStyle(css_pulse_disp, kPulseStylePriority);
  instance->sensorChannel = parameters.sensorChannel;
  instance->displayIndex = parameters.displayIndex;
  instance->container = parameters.container;
  // Dual containers get smaller fonts and higher places: the title at y 20 instead of 50, the
  // description at 80 instead of 200.
  const bool dual = isDualContainer(instance->container);
  instance->title = gtk_label_new(title);
  gtk_widget_set_name(instance->title, "noConnectionTitle");
  setWidgetFgColor(instance->title, &textColorLightGrey);
  setWidgetFont(instance->title, dual ? fontSize35 : fontSize40);
  gtk_fixed_put(GTK_FIXED(instance->container), instance->title, 10, dual ? 20 : 50);

  // The description is a text view that cannot be edited or focused and shows no cursor, wrapping
  // by word at 980 pixels.
  instance->descriptionView = gtk_text_view_new();
  gtk_widget_set_name(instance->descriptionView, "noConnectionDescription");
  instance->descriptionBuffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(instance->descriptionView));
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(instance->descriptionView), GTK_WRAP_WORD);
  gtk_text_view_set_editable(GTK_TEXT_VIEW(instance->descriptionView), FALSE);
  gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(instance->descriptionView), FALSE);
  gtk_widget_set_can_focus(instance->descriptionView, FALSE);
  gtk_widget_set_size_request(instance->descriptionView, kDescriptionWidth, -1);
  setWidgetFgAndBgColors(instance->descriptionView, &textColorLightGrey, &bgColorBlack);
  setWidgetFont(instance->descriptionView, dual ? fontSize23 : fontSize30);
  gtk_fixed_put(GTK_FIXED(instance->container), instance->descriptionView, 10, dual ? 80 : 200);
  gtk_widget_show(instance->title);
  gtk_widget_show(instance->descriptionView);
}

void CGTKNoConnectionDisplay_setTitle(CGTKNoConnectionDisplay* instance, const char* text) {
  if (instance->title == nullptr) {
    DIAGNOSTIC("DisplayFSM: instance->message is null!\n");
    return;
  }
  // A null text clears the title.
  gtk_label_set_text(GTK_LABEL(instance->title), text != nullptr ? text : "");
}

void CGTKNoConnectionDisplay_setDescription(CGTKNoConnectionDisplay* instance, const char* text) {
  if (instance->descriptionBuffer == nullptr) {
    DIAGNOSTIC("DisplayFSM: instance->descriptionBuffer is null!\n");
    return;
  }
  // The -1 length lets GTK measure the text up to its NUL.
  gtk_text_buffer_set_text(instance->descriptionBuffer, text != nullptr ? text : "", -1);
}

void CGTKNoConnectionDisplay_setNoConnect(CGTKNoConnectionDisplay* instance) {
  setNoConnectionTexts(instance, NoConnection_noConnectTexts());
}

void CGTKNoConnectionDisplay_setConnecting_withPort(CGTKNoConnectionDisplay* instance, const char* portName) {
  // A null port name is formatted as an empty name.
  setNoConnectionTexts(instance, NoConnection_connectingTexts(portName != nullptr ? portName : ""));
}

void CGTKNoConnectionDisplay_setSensorError_withPort(CGTKNoConnectionDisplay* instance, const char* portName) {
  setNoConnectionTexts(instance, NoConnection_sensorErrorTexts(portName != nullptr ? portName : ""));
}
