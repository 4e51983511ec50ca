// The pulse configuration dialogs: building them from their builder files,
// filling and reading the widgets, the keypad, the model switch and the
// state rows, and Apply / Apply and Store / Restore / Cancel. The rules
// themselves (validation, units, texts) live in pulse_config_logic.cpp.
#include "pulse_config_dialog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include "configuration.h"
#include "log_manager.h"
#include "meter_style.h"
#include "pulse_sensor_config.h"
#include "text_field.h"

// One dialog exists per sensor model; pulseConfigDialog_Show picks this one or gPulseConfigDlgP804
// from the configuration's bSupportsTriggeredGates, and the keypad callbacks near the end of the
// file write only into the matching global.
PULSE_CONFIG_DIALOG gPulseConfigDlgP803;
PULSE_CONFIG_DIALOG gPulseConfigDlgP804;
// Shared by both dialogs. It is set by applyModel, by Show and Restore for the P804 dialog, and
// read by showAddState and fieldOrder, so it reflects the P804 dialog's last chosen model.
bool bUseTriggeredGatesModel = false;

namespace {

constexpr const char* kP803File = "./resources/pulseConfigP803.ui";
constexpr const char* kP804File = "./resources/pulseConfigP804.ui";
// Both builder files must name the top-level window with this same id; bindWidgets looks it up for
// either model.
constexpr const char* kDialogId = "pulseConfigTwoStateDialog";
// State-grid columns; the six widgets built in addStateRow are attached in this order. State i
// sits on grid row i + 1, so row 0 is never counted, removed or renumbered as a state.
constexpr int kStateColumnLabel = 0;
constexpr int kStateColumnBegin = 1;
constexpr int kStateColumnBeginUnits = 2;
constexpr int kStateColumnEnd = 3;
constexpr int kStateColumnEndUnits = 4;
constexpr int kStateColumnDelete = 5;
constexpr const char* kSensorChanged =
    "The sensor of this channel has been removed or replaced\nsince the dialog was opened. Nothing was sent.\n"
    "Please open the dialog again.";

constexpr const char* kNotStored =
    "The configuration was applied to the sensor,\nbut it could not be stored: the sensor will\n"
    "return to the stored configuration when it is\nplugged in again.";

// Filled by pulseConfigDialog_setHooks; only toggleWattdBm is used here, and only when it is set.
PulseConfigHooks configHooks;
// At most one error dialog exists at a time, for both dialogs; onErrorDialogDestroyed resets this
// pointer and the text below, which pulseConfigDialog_errorText reports while the dialog is open.
GtkWidget* errorDialog = nullptr;
std::string errorDialogText;
bool movingFocus = false;  // the focus change is the dialog's own, not the user's
// Found once, by widget name, in the first pulseConfigDialog_Create; it is the transient parent of
// both dialogs and the fallback parent of error dialogs.
GtkWidget* parentWindow = nullptr;

bool isP804(const PULSE_CONFIG_DIALOG* d) { return d->model == ModelP804; }

// A null entry reads as "", which fails to parse, so a needed field without a widget is reported
// as missing by Reader.
const char* entryText(GtkWidget* entry) { return entry != nullptr ? gtk_entry_get_text(GTK_ENTRY(entry)) : ""; }
void setEntryText(GtkWidget* entry, const std::string& text) {
  if (entry != nullptr) gtk_entry_set_text(GTK_ENTRY(entry), text.c_str());
}
std::string unitsOf(GtkWidget* button) {
  const char* label = button != nullptr ? gtk_button_get_label(GTK_BUTTON(button)) : nullptr;
  return label != nullptr ? label : "";
}
void setUnits(GtkWidget* button, const std::string& units) {
  if (button != nullptr) gtk_button_set_label(GTK_BUTTON(button), units.c_str());
}
bool checked(GtkWidget* toggle) {
  return toggle != nullptr && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(toggle)) != FALSE;
}
void setChecked(GtkWidget* toggle, bool on) {
  if (toggle != nullptr) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(toggle), on ? TRUE : FALSE);
}
void setShown(GtkWidget* widget, bool shown) {
  if (widget == nullptr) return;
  if (shown) {
    gtk_widget_show(widget);
  } else {
    gtk_widget_hide(widget);
  }
}

// ---- state rows ----

GtkWidget* cell(const PULSE_CONFIG_DIALOG* d, int row, int column) {
  // The P803 builder file has no state grid, so every cell lookup yields null there. Note that
  // gtk_grid_get_child_at takes (left, top), which is the reverse of this helper's (row, column)
  // parameter order.
  if (d->stateGrid == nullptr) return nullptr;
  return gtk_grid_get_child_at(GTK_GRID(d->stateGrid), column, row);
}

// Counts consecutive rows from row 1 that hold a begin entry, capped at kPulseStateCount. Example:
// with entries on rows 1 and 2 and none on row 3, the result is 2.
int stateRows(const PULSE_CONFIG_DIALOG* d) {
  int rows = 0;
  while (rows < kPulseStateCount && cell(d, rows + 1, kStateColumnBegin) != nullptr) ++rows;
  return rows;
}

// The row is read back from the grid's top-attach child property, so it follows the row shifts
// that gtk_grid_remove_row makes.
int rowOf(const PULSE_CONFIG_DIALOG* d, GtkWidget* widget) {
  int top = -1;
  gtk_container_child_get(GTK_CONTAINER(d->stateGrid), widget, "top-attach", &top, nullptr);
  return top;
}

// Run after a row is removed, so the labels read 1..n again. Example: deleting state 2 of 3
// relabels the former row 3 as "2".
void renumberStates(PULSE_CONFIG_DIALOG* d) {
  for (int r = 1; r <= stateRows(d); ++r) {
    GtkWidget* label = cell(d, r, kStateColumnLabel);
    if (label != nullptr) gtk_label_set_text(GTK_LABEL(label), std::to_string(r).c_str());
  }
}

void showAddState(PULSE_CONFIG_DIALOG* d) {
  // The add button is offered only in the triggered-gates model and only while there is room for
  // another state.
  setShown(d->addStateButton, bUseTriggeredGatesModel && stateRows(d) < kPulseStateCount);
}

void makeTarget(PULSE_CONFIG_DIALOG* d, GtkWidget* entry);
void connectEntry(PULSE_CONFIG_DIALOG* d, GtkWidget* entry);
void onTimeUnitsClicked(GtkButton* button, gpointer data);
void onDeleteStateClicked(GtkButton* button, gpointer data);

// Widgets are named "triggeredGate" for styling. Only entries may take focus; the number label
// never does.
GtkWidget* newStateWidget(GtkWidget* widget) {
  gtk_widget_set_name(widget, "triggeredGate");
  gtk_widget_set_can_focus(widget, GTK_IS_ENTRY(widget) ? TRUE : FALSE);
  return widget;
}

// Builds the row for state index `state` from d->pulseConfig.pulseStates, so the configuration
// must already hold that state; onAddStateClicked calls PulseConfig_addState first. Example: state
// 0 goes to grid row 1 with the label "1".
void addStateRow(PULSE_CONFIG_DIALOG* d, int state) {
  const int r = state + 1;
  const PULSE_STATE_INTVL& s = d->pulseConfig.pulseStates[static_cast<std::size_t>(state)];
  const PulseEntryText begin = PulseConfig_timeText(s.begin);
  const PulseEntryText end = PulseConfig_timeText(s.end);
  GtkWidget* widgets[6] = {newStateWidget(gtk_label_new(std::to_string(r).c_str())), newStateWidget(gtk_entry_new()),
                           gtk_button_new_with_label(begin.units.c_str()), newStateWidget(gtk_entry_new()),
                           gtk_button_new_with_label(end.units.c_str()), gtk_button_new_with_label("Delete")};
  // The units buttons cannot take focus, so clicking one leaves the keypad target where it was;
  // each click cycles the button's time unit.
  for (int column : {kStateColumnBeginUnits, kStateColumnEndUnits}) {
    gtk_widget_set_name(widgets[column], "pulseConfigUnits");
    gtk_widget_set_can_focus(widgets[column], FALSE);
    g_signal_connect(widgets[column], "clicked", G_CALLBACK(onTimeUnitsClicked), d);
  }
  gtk_widget_set_name(widgets[kStateColumnDelete], "pulseConfigAction");
  gtk_widget_set_can_focus(widgets[kStateColumnDelete], FALSE);
  g_signal_connect(widgets[kStateColumnDelete], "clicked", G_CALLBACK(onDeleteStateClicked), d);
  for (int column : {kStateColumnBegin, kStateColumnEnd}) {
    gtk_entry_set_width_chars(GTK_ENTRY(widgets[column]), 10);
    gtk_entry_set_alignment(GTK_ENTRY(widgets[column]), 1.0F);
    // A tap on the entry or focus entering it makes the entry the keypad target, as for the fixed
    // entries.
    connectEntry(d, widgets[column]);
  }
  setEntryText(widgets[kStateColumnBegin], begin.number);
  setEntryText(widgets[kStateColumnEnd], end.number);
  // The rows may be added after the dialog is already shown, so each new widget is shown
  // explicitly.
  for (int column = 0; column < 6; ++column) {
    gtk_grid_attach(GTK_GRID(d->stateGrid), widgets[column], column, r, 1, 1);
    gtk_widget_show(widgets[column]);
  }
}

void rebuildStateRows(PULSE_CONFIG_DIALOG* d) {
  // Rows are always removed at index 1 because the rows below move up each time; the loop ends
  // when stateRows reaches 0.
  if (d->stateGrid == nullptr) return;
  while (stateRows(d) > 0) gtk_grid_remove_row(GTK_GRID(d->stateGrid), 1);
  // numStates is capped so that a larger count never indexes beyond the grid's rows.
  const int count = std::min<int>(d->pulseConfig.numStates, kPulseStateCount);
  for (int i = 0; i < count; ++i) addStateRow(d, i);
}

// ---- the keypad's target ----

std::vector<GtkWidget*> fieldOrder(const PULSE_CONFIG_DIALOG* d) {
  // The order in which the Next key walks the fields. Entries hidden by their Auto box are left
  // out. P804 lists frequency, period, level and delay before the gates; P803 lists only frequency
  // and the two gates.
  std::vector<GtkWidget*> order;
  if (!checked(d->freqAuto)) order.push_back(d->freqEntry);
  if (isP804(d)) {
    if (!checked(d->periodAuto)) order.push_back(d->periodEntry);
    if (!checked(d->levelAuto)) order.push_back(d->levelEntry);
    order.push_back(d->delayEntry);
  }
  // In the triggered model each state row contributes its begin entry and then its end entry. In
  // the pulse-gate model, and always on P803, the single gate pair is used instead.
  if (isP804(d) && bUseTriggeredGatesModel) {
    for (int r = 1; r <= stateRows(d); ++r) {
      order.push_back(cell(d, r, kStateColumnBegin));
      order.push_back(cell(d, r, kStateColumnEnd));
    }
  } else {
    order.push_back(d->gateBeginEntry);
    order.push_back(d->gateEndEntry);
  }
  return order;
}

// Maps an entry to the units button beside it. For a state-grid entry this is the button in the
// same row: column 2 for the begin entry and column 4 otherwise. Any other widget yields null.
GtkWidget* unitsButtonOf(const PULSE_CONFIG_DIALOG* d, GtkWidget* entry) {
  if (entry == d->freqEntry) return d->freqUnits;
  if (entry == d->periodEntry) return d->periodUnits;
  if (entry == d->levelEntry) return d->levelUnits;
  if (entry == d->delayEntry) return d->delayUnits;
  if (entry == d->gateBeginEntry) return d->gateBeginUnits;
  if (entry == d->gateEndEntry) return d->gateEndUnits;
  if (d->stateGrid != nullptr && gtk_widget_get_parent(entry) == d->stateGrid) {
    const int r = rowOf(d, entry);
    return cell(d, r, cell(d, r, kStateColumnBegin) == entry ? kStateColumnBeginUnits : kStateColumnEndUnits);
  }
  return nullptr;
}

// Frequency and period are never negative; the level only in dBm.
void updateMinusKey(PULSE_CONFIG_DIALOG* d) {
  // A null target also disables the key. Example: with the level shown in W units the key is off;
  // after switching to dBm it turns on. Delay, gate and state entries always allow it.
  GtkWidget* t = d->pEntryTarget;
  const bool negative = t != nullptr && t != d->freqEntry && t != d->periodEntry &&
                        (t != d->levelEntry || d->configUnitIsdBm);
  if (d->keypadMinus != nullptr) gtk_widget_set_sensitive(d->keypadMinus, negative ? TRUE : FALSE);
}

// Styling is by widget name: the previous target's units button goes back to "pulseConfigUnits"
// and the new target's button becomes "pulseConfigActive".
void markActiveUnits(PULSE_CONFIG_DIALOG* d, GtkWidget* previous) {
  GtkWidget* old = previous != nullptr ? unitsButtonOf(d, previous) : nullptr;
  if (old != nullptr) gtk_widget_set_name(old, "pulseConfigUnits");
  GtkWidget* now = d->pEntryTarget != nullptr ? unitsButtonOf(d, d->pEntryTarget) : nullptr;
  if (now != nullptr) gtk_widget_set_name(now, "pulseConfigActive");
}

// The target is set before the keypad manager is told, because the manager's text callback writes
// into d->pEntryTarget through PulseConfig_setTextInTargetWidget. It receives the entry's current
// text. A null entry changes nothing.
void makeTarget(PULSE_CONFIG_DIALOG* d, GtkWidget* entry) {
  if (entry == nullptr) return;
  GtkWidget* previous = d->pEntryTarget;
  d->pEntryTarget = entry;
  markActiveUnits(d, previous);
  updateMinusKey(d);
  CKeypadManager_HandleNextField(&d->keypadManager, entryText(entry));
}

void targetFirstField(PULSE_CONFIG_DIALOG* d) {
  const std::vector<GtkWidget*> order = fieldOrder(d);
  if (!order.empty()) makeTarget(d, order.front());
}

void targetNextField(PULSE_CONFIG_DIALOG* d) {
  const std::vector<GtkWidget*> order = fieldOrder(d);
  if (order.empty()) return;
  const auto at = std::find(order.begin(), order.end(), d->pEntryTarget);
  // If the current target is not in the list (null, hidden or deleted), the walk restarts at the
  // first field. Otherwise it wraps. Example: with 3 fields and the target at index 2, (2 + 1) % 3
  // = 0.
  const std::size_t next = at == order.end() ? 0 : (static_cast<std::size_t>(at - order.begin()) + 1) % order.size();
  makeTarget(d, order[next]);
}

// Turns a validation focus into an entry. State fields use grid row focus.state + 1. When there is
// no such entry, for example pulseFieldNone or a row that no longer exists, the first field is
// targeted instead.
void targetField(PULSE_CONFIG_DIALOG* d, PulseFocus focus) {
  GtkWidget* entry = nullptr;
  switch (focus.field) {
    case pulseFieldFrequency: entry = d->freqEntry; break;
    case pulseFieldPeriod: entry = d->periodEntry; break;
    case pulseFieldLevel: entry = d->levelEntry; break;
    case pulseFieldDelay: entry = d->delayEntry; break;
    case pulseFieldGateBegin: entry = d->gateBeginEntry; break;
    case pulseFieldGateEnd: entry = d->gateEndEntry; break;
    case pulseFieldStateBegin: entry = cell(d, focus.state + 1, kStateColumnBegin); break;
    case pulseFieldStateEnd: entry = cell(d, focus.state + 1, kStateColumnEnd); break;
    case pulseFieldNone: break;
  }
  if (entry != nullptr) {
    makeTarget(d, entry);
  } else {
    targetFirstField(d);
  }
}

// ---- filling ----

void showAutoField(GtkWidget* entry, GtkWidget* units, bool automatic) {
  // An automatic value hides both its entry and its units button, which also drops the entry from
  // fieldOrder through its Auto box.
  setShown(entry, !automatic);
  setShown(units, !automatic);
}

void fillLevel(PULSE_CONFIG_DIALOG* d) {
  // With dBm chosen the dBm scale is used; otherwise the range picked in Show from the stored
  // level is used.
  d->configLevelScaleIndex = d->configUnitIsdBm ? kLevelIndexDbm : d->triggerLevelScaleIndex;
  const PulseEntryText level = PulseConfig_levelText(d->pulseConfig.trigLevelVal, d->configLevelScaleIndex);
  setEntryText(d->levelEntry, level.number);
  setUnits(d->levelUnits, PulseUnits_levelLabel(d->configLevelScaleIndex));
  d->configLevelWatt = d->pulseConfig.trigLevelVal;
  // A level of zero or below has no dBm value, so -60 is kept instead. Example: trigLevelVal 0
  // gives configLevelDBm -60.
  d->configLevelDBm = d->pulseConfig.trigLevelVal > 0.0F ? cvtWatt2dBm(d->pulseConfig.trigLevelVal) : -60.0F;
}

// The widgets of the chosen model (P804).
void applyModel(PULSE_CONFIG_DIALOG* d, bool triggered) {
  // Called from onModelToggled with loadingWidgets false, so setChecked below can run
  // onAutoToggled for the period box; onModelToggled retargets afterwards.
  bUseTriggeredGatesModel = triggered;
  if (triggered) {
    // Triggered gates force a manual period, and the configuration is changed too, so switching
    // back to pulse gate shows the Auto box unchecked.
    d->pulseConfig.bAutoPeriod = false;
    setChecked(d->periodAuto, false);
    setShown(d->periodAuto, false);
    showAutoField(d->periodEntry, d->periodUnits, false);
  } else {
    setChecked(d->periodAuto, d->pulseConfig.bAutoPeriod);
    setShown(d->periodAuto, true);
    showAutoField(d->periodEntry, d->periodUnits, d->pulseConfig.bAutoPeriod);
  }
  // The delay row belongs only to the pulse-gate model, and the state grid only to the triggered
  // one.
  setShown(d->delayGrid, !triggered);
  setShown(d->stateGrid, triggered);
  showAddState(d);
}

void fillWidgets(PULSE_CONFIG_DIALOG* d) {
  // While this is true, the toggled handlers fired by the setChecked calls below do nothing, so
  // filling neither retargets nor changes the model.
  d->loadingWidgets = true;
  const SENSOR_CONFIGS& c = d->pulseConfig;
  if (d->title != nullptr) gtk_label_set_text(GTK_LABEL(d->title), d->dialogTitle.data());
  const PulseEntryText freq = PulseConfig_frequencyText(c.freqVal);
  setEntryText(d->freqEntry, freq.number);
  setUnits(d->freqUnits, freq.units);
  setChecked(d->freqAuto, c.bAutoFrequency);
  showAutoField(d->freqEntry, d->freqUnits, c.bAutoFrequency);
  const PulseEntryText begin = PulseConfig_timeText(c.gateBegin);
  const PulseEntryText end = PulseConfig_timeText(c.gateEnd);
  setEntryText(d->gateBeginEntry, begin.number);
  setUnits(d->gateBeginUnits, begin.units);
  setEntryText(d->gateEndEntry, end.number);
  setUnits(d->gateEndUnits, end.units);
  if (isP804(d)) {
    const PulseEntryText period = PulseConfig_timeText(c.prdVal);
    setEntryText(d->periodEntry, period.number);
    setUnits(d->periodUnits, period.units);
    fillLevel(d);
    setChecked(d->levelAuto, c.bAutoTriggerLevel);
    showAutoField(d->levelEntry, d->levelUnits, c.bAutoTriggerLevel);
    const PulseEntryText delay = PulseConfig_timeText(c.trigDelayVal);
    setEntryText(d->delayEntry, delay.number);
    setUnits(d->delayUnits, delay.units);
    // A slope of 1 selects Rising; any other value selects Falling.
    setChecked(c.trigSlope == 1 ? d->radioRising : d->radioFalling, true);
    setChecked(c.bModelIsTriggeredGates ? d->radioTriggeredGates : d->radioPulseGate, true);
    // The rows are rebuilt before applyModel, so that showAddState counts the new rows.
    rebuildStateRows(d);
    applyModel(d, c.bModelIsTriggeredGates);
  }
  d->loadingWidgets = false;
  // The target is reset so that targetFirstField starts from the first visible field of the
  // refilled dialog.
  d->pEntryTarget = nullptr;
  targetFirstField(d);
}

// ---- reading ----

struct Reader {
  PulseValidation& problem;
  bool ok = true;

  // A needed entry must hold a number; an optional one keeps `fallback`.
  double number(GtkWidget* entry, double factor, PulseFocus field, bool needed, double fallback) {
    const std::optional<double> value = PulseConfig_parseNumber(entryText(entry));
    // The typed number is scaled into base units. Example: 2.5 with a factor of 0.001 returns
    // 0.0025.
    if (value) return *value * factor;
    if (needed && ok) {
      ok = false;
      problem.valid = false;
      problem.messages.push_back(PulseConfig_missingNumberMessage(field));
      problem.focus = field;
    }
    return fallback;
  }
};

float asFloat(double value) { return static_cast<float>(value); }

// Returns watts. A non-number goes through Reader, so it is reported as a missing level. A dBm
// value is converted with cvtDBm2Watt; otherwise the number is scaled by the power factor of the
// shown units label.
double levelFromEntry(PULSE_CONFIG_DIALOG* d, Reader& r, float fallback) {
  const std::optional<double> typed = PulseConfig_parseNumber(entryText(d->levelEntry));
  if (!typed) return r.number(d->levelEntry, 1.0, {pulseFieldLevel, 0}, true, fallback);
  if (d->configUnitIsdBm) return cvtDBm2Watt(asFloat(*typed));
  return *typed * PulseUnits_powerFactor(unitsOf(d->levelUnits));
}

// The period typed in its entry (seconds), for the aggregate width check.
float typedPeriod(const PULSE_CONFIG_DIALOG* d) {
  const std::optional<double> value = PulseConfig_parseNumber(entryText(d->periodEntry));
  // With no number in the entry, the stored period is used instead, so validation still gets a
  // value.
  if (!value) return d->pulseConfig.prdVal;
  return asFloat(*value * PulseUnits_timeFactor(unitsOf(d->periodUnits)));
}

// Every row present in the grid becomes an enabled state in grid order, and numStates is recounted
// from zero. Outside the triggered model the values are optional and keep the state's previous
// times. PulseConfig_disableUnusedStates runs on the result.
void readStates(PULSE_CONFIG_DIALOG* d, SENSOR_CONFIGS& c, Reader& r, bool triggered) {
  c.numStates = 0;
  for (int row = 1; row <= kPulseStateCount && cell(d, row, kStateColumnBegin) != nullptr; ++row) {
    const auto i = static_cast<std::size_t>(row - 1);
    PULSE_STATE_INTVL& s = c.pulseStates[i];
    const double beginFactor = PulseUnits_timeFactor(unitsOf(cell(d, row, kStateColumnBeginUnits)));
    const double endFactor = PulseUnits_timeFactor(unitsOf(cell(d, row, kStateColumnEndUnits)));
    s.begin = asFloat(r.number(cell(d, row, kStateColumnBegin), beginFactor, {pulseFieldStateBegin, row - 1},
                               triggered, s.begin));
    s.end = asFloat(r.number(cell(d, row, kStateColumnEnd), endFactor, {pulseFieldStateEnd, row - 1}, triggered,
                             s.end));
    s.bEnabled = true;
    ++c.numStates;
  }
  PulseConfig_disableUnusedStates(c);
}

// ---- error dialog ----

void onErrorDialogDestroyed(GtkWidget* widget, gpointer) {
  // Only the current error dialog's destruction clears the shared pointer and text.
  if (widget == errorDialog) {
    errorDialog = nullptr;
    errorDialogText.clear();
  }
}

// Shows all messages and moves the keypad to the field the validation named.
void report(PULSE_CONFIG_DIALOG* d, const PulseValidation& v) {
  showErrorDialog(d->dialog, v.text().c_str());
  targetField(d, v.focus);
}

// ---- apply ----

struct ApplyResult {
  PULSE_CONFIG_DIALOG* dialog = nullptr;
  bool store = false;
  SENSOR_CONFIGS config;
  USBTMC_PARAM_ERRORS errors;
};

void setActionsSensitive(PULSE_CONFIG_DIALOG* d, bool on) {
  // While a configuration is being sent, none of the four actions can be used; the handlers also
  // check d->applying.
  for (GtkWidget* b : {d->restoreButton, d->applyButton, d->applyAndStoreButton, d->cancelButton}) {
    if (b != nullptr) gtk_widget_set_sensitive(b, on ? TRUE : FALSE);
  }
}

// Runs once on the main loop (G_SOURCE_REMOVE). If the sensor rejected parameters, they are shown
// and nothing is stored. Otherwise the Watt/dBm setting is reconciled, storing is tried when
// asked, and the dialog hides only if nothing failed.
gboolean onApplyDone(gpointer data) {
  std::unique_ptr<ApplyResult> result(static_cast<ApplyResult*>(data));
  PULSE_CONFIG_DIALOG* d = result->dialog;
  d->applying = false;
  setActionsSensitive(d, true);
  if (result->errors.count > 0) {
    showErrorDialog(d->dialog, PulseConfig_rejectionText(result->errors).c_str());
    return G_SOURCE_REMOVE;
  }
  applyPulseSensorConfiguration(d);
  if (result->store && sensorPortHandler_saveSensorConfig(result->config) < 0) {
    // The sensor keeps what was applied; the dialog stays open so that the
    // user sees the configuration was not stored and can try again.
    USER_ERROR("The pulse sensor configuration could not be stored.\n");
    showErrorDialog(d->dialog, kNotStored);
    return G_SOURCE_REMOVE;
  }
  gtk_widget_hide(d->dialog);
  return G_SOURCE_REMOVE;
}

void startApply(PULSE_CONFIG_DIALOG* d, bool store) {
  // applying makes Show, Apply and Restore return early until onApplyDone clears it.
  d->applying = true;
  setActionsSensitive(d, false);
  // The configuration and channel are copied into the thread so that the worker never reads the
  // dialog; the dialog pointer is only passed on to onApplyDone.
  const SENSOR_CONFIGS config = d->pulseConfig;
  const int channel = d->channel;
  // The sensor's handler answers between two measuring cycles: the wait
  // happens here, off the main loop, and the answer is posted back to it.
  d->applyWorker = std::jthread([d, store, config, channel] {
    auto result = std::make_unique<ApplyResult>();
    result->dialog = d;
    result->store = store;
    result->config = config;
    result->errors = sensorPortHandler_setSensorConfigs(channel, config);
    // Ownership of the result passes to the idle callback, which frees it.
    g_idle_add(onApplyDone, result.release());
  });
}

// ---- signal handlers ----

// A field the user moved to becomes the keypad's target.
gboolean onEntryFocusInEvent(GtkWidget* entry, GdkEvent*, gpointer data) {
  // Ignored while the dialog moves focus itself, while widgets are being filled, and when the
  // entry is already the target, so the keypad is not restarted. Returning FALSE lets GTK handle
  // focus as usual.
  auto* d = static_cast<PULSE_CONFIG_DIALOG*>(data);
  if (!movingFocus && !d->loadingWidgets && entry != d->pEntryTarget) makeTarget(d, entry);
  return FALSE;
}

gboolean onEntryButtonPress(GtkWidget* entry, GdkEvent*, gpointer data) {
  // Unlike focus-in, a tap retargets even the current target, which restarts keypad entry on that
  // field. FALSE lets the entry still receive the click.
  makeTarget(static_cast<PULSE_CONFIG_DIALOG*>(data), entry);
  return FALSE;
}

void connectEntry(PULSE_CONFIG_DIALOG* d, GtkWidget* entry) {
  if (entry == nullptr) return;
  g_signal_connect(entry, "focus-in-event", G_CALLBACK(onEntryFocusInEvent), d);
  g_signal_connect(entry, "button-press-event", G_CALLBACK(onEntryButtonPress), d);
}

void onFrequencyUnitsClicked(GtkButton* button, gpointer data) {
  // Cycles the frequency units and makes the frequency entry the target, so that typing continues
  // there.
  setUnits(GTK_WIDGET(button), PulseUnits_nextFrequency(unitsOf(GTK_WIDGET(button))));
  makeTarget(static_cast<PULSE_CONFIG_DIALOG*>(data), static_cast<PULSE_CONFIG_DIALOG*>(data)->freqEntry);
}

// Only the label changes; the typed number is read against the new unit when Apply runs.
void onTimeUnitsClicked(GtkButton* button, gpointer) {
  setUnits(GTK_WIDGET(button), PulseUnits_nextTime(unitsOf(GTK_WIDGET(button))));
}

void onLevelUnitsClicked(GtkButton*, gpointer data) {
  auto* d = static_cast<PULSE_CONFIG_DIALOG*>(data);
  // The dBm flag follows the index. The typed number is not converted; levelFromEntry reads it in
  // the new units. Retargeting refreshes the minus key, which depends on configUnitIsdBm.
  d->configLevelScaleIndex = PulseUnits_nextLevelIndex(d->configLevelScaleIndex);
  d->configUnitIsdBm = d->configLevelScaleIndex == kLevelIndexDbm;
  setUnits(d->levelUnits, PulseUnits_levelLabel(d->configLevelScaleIndex));
  makeTarget(d, d->levelEntry);
}

void onAutoToggled(GtkToggleButton* toggle, gpointer data) {
  auto* d = static_cast<PULSE_CONFIG_DIALOG*>(data);
  if (d->loadingWidgets) return;
  GtkWidget* box = GTK_WIDGET(toggle);
  // Any box other than the frequency and period boxes is treated as the level box.
  GtkWidget* entry = box == d->freqAuto ? d->freqEntry : box == d->periodAuto ? d->periodEntry : d->levelEntry;
  GtkWidget* units = box == d->freqAuto ? d->freqUnits : box == d->periodAuto ? d->periodUnits : d->levelUnits;
  const bool automatic = checked(box);
  showAutoField(entry, units, automatic);
  // Unchecking reveals the entry and targets it. Checking moves the target to the first field only
  // if the hidden entry was the target or nothing was.
  if (!automatic) {
    makeTarget(d, entry);
  } else if (d->pEntryTarget == entry || d->pEntryTarget == nullptr) {
    d->pEntryTarget = nullptr;
    targetFirstField(d);
  }
}

void onModelToggled(GtkToggleButton* toggle, gpointer data) {
  auto* d = static_cast<PULSE_CONFIG_DIALOG*>(data);
  // Both radios are connected. The one being unchecked is ignored, so each switch is handled once,
  // by the newly active radio.
  if (d->loadingWidgets || !checked(GTK_WIDGET(toggle))) return;
  const bool triggered = GTK_WIDGET(toggle) == d->radioTriggeredGates;
  // The model is written into d->pulseConfig immediately, before Apply.
  d->pulseConfig.bModelIsTriggeredGates = triggered;
  applyModel(d, triggered);
  // Targets the first state's begin entry, or the gate begin entry in the pulse-gate model, or the
  // first field when no state rows exist.
  if (triggered && stateRows(d) > 0) {
    makeTarget(d, cell(d, 1, kStateColumnBegin));
  } else if (!triggered) {
    makeTarget(d, d->gateBeginEntry);
  } else {
    targetFirstField(d);
  }
}

void onAddStateClicked(GtkButton*, gpointer data) {
  auto* d = static_cast<PULSE_CONFIG_DIALOG*>(data);
  const int rows = stateRows(d);
  if (rows >= kPulseStateCount) return;
  SENSOR_CONFIGS& c = d->pulseConfig;
  // numStates is synced from the grid rows before PulseConfig_addState uses it.
  c.numStates = static_cast<std::uint8_t>(rows);
  if (rows > 0) {
    // The new state follows the previous one as it stands in its entry.
    PulseValidation ignored;
    // Problems are not reported here: `ignored` collects them, and an unparsable end keeps the
    // stored end.
    Reader r{ignored};
    const auto previous = static_cast<std::size_t>(rows - 1);
    const double factor = PulseUnits_timeFactor(unitsOf(cell(d, rows, kStateColumnEndUnits)));
    c.pulseStates[previous].end =
        asFloat(r.number(cell(d, rows, kStateColumnEnd), factor, {}, false, c.pulseStates[previous].end));
  }
  // If the configuration takes no further state, no row is added.
  if (!PulseConfig_addState(c)) return;
  // The new state index equals the old row count. Example: with 2 rows, state 2 is added on grid
  // row 3 and its begin entry becomes the target.
  addStateRow(d, rows);
  showAddState(d);
  makeTarget(d, cell(d, rows + 1, kStateColumnBegin));
}

void onDeleteStateClicked(GtkButton* button, gpointer data) {
  auto* d = static_cast<PULSE_CONFIG_DIALOG*>(data);
  // The row comes from the Delete button's own grid position; positions outside the current state
  // rows are ignored.
  const int row = rowOf(d, GTK_WIDGET(button));
  if (row < 1 || row > stateRows(d)) return;
  const bool wasTarget = d->pEntryTarget != nullptr && gtk_widget_get_parent(d->pEntryTarget) == d->stateGrid;
  // A target inside the grid is cleared before the row is removed, so makeTarget below does not
  // treat a removed entry as the previous target.
  if (wasTarget) d->pEntryTarget = nullptr;
  // The grid row count is synced into numStates before state row - 1 is deleted from the
  // configuration; the grid rows below then move up.
  d->pulseConfig.numStates = static_cast<std::uint8_t>(stateRows(d));
  PulseConfig_deleteState(d->pulseConfig, row - 1);
  gtk_grid_remove_row(GTK_GRID(d->stateGrid), row);
  renumberStates(d);
  showAddState(d);
  // The row that moved into the deleted row's place becomes the target; when the last row was
  // deleted, the first field is targeted.
  GtkWidget* sameRow = cell(d, row, kStateColumnBegin);
  if (sameRow != nullptr) {
    makeTarget(d, sameRow);
  } else {
    d->pEntryTarget = nullptr;
    targetFirstField(d);
  }
}

void onKeypadClicked(GtkButton* button, gpointer data) {
  auto* d = static_cast<PULSE_CONFIG_DIALOG*>(data);
  GtkWidget* w = GTK_WIDGET(button);
  // Next only moves the target and sends no key to the keypad manager.
  if (w == d->keypadNext) {
    targetNextField(d);
    return;
  }
  CKeypadManager_Event event;
  if (w == d->keypadPeriod) {
    event.eventID = evDecimal;
  } else if (w == d->keypadClear) {
    event.eventID = evClear;
  } else if (w == d->keypadBackspace) {
    event.eventID = evBackSp;
  } else if (w == d->keypadMinus) {
    event.eventID = evSign;
  } else {
    // A digit is its index in keypadDigits. Example: index 7 sends '7'. A button in none of the
    // lists is ignored.
    const auto digit = std::find(d->keypadDigits.begin(), d->keypadDigits.end(), w);
    if (digit == d->keypadDigits.end()) return;
    event.eventID = evAddChar;
    event.data = static_cast<char>('0' + (digit - d->keypadDigits.begin()));
  }
  // Ensures a target exists before the key, since the keypad's text goes to d->pEntryTarget.
  if (d->pEntryTarget == nullptr) targetFirstField(d);
  CKeypadManager_HandleEvent(&d->keypadManager, event);
}

// Both Apply buttons use this handler; the clicked widget decides whether the configuration is
// also stored.
void onApplyClicked(GtkButton* button, gpointer data) { callbackPulseConfigBtnClicked(GTK_WIDGET(button), data); }

void onCancelClicked(GtkButton*, gpointer data) {
  auto* d = static_cast<PULSE_CONFIG_DIALOG*>(data);
  // Hides the dialog without sending anything, closing any open error dialog first.
  pulseConfigDialog_closeError();
  gtk_widget_hide(d->dialog);
}

gboolean onDialogDelete(GtkWidget* widget, GdkEvent*, gpointer) {
  // Returning TRUE stops the default destroy, so the built widgets and the bound pointers stay
  // valid for the next Show.
  gtk_widget_hide(widget);
  return TRUE;
}

// ---- construction ----

struct Binder {
  // Logs each id missing from the builder file and returns null for it; the helpers above tolerate
  // null widgets.
  GtkBuilder* builder;
  const char* file;
  GtkWidget* get(const char* id) {
    GObject* object = gtk_builder_get_object(builder, id);
    if (object == nullptr) DIAGNOSTIC("%s has no \"%s\"\n", file, id);
    return object != nullptr ? GTK_WIDGET(object) : nullptr;
  }
};

void bindWidgets(PULSE_CONFIG_DIALOG* d, Binder& b) {
  d->dialog = b.get(kDialogId);
  d->title = b.get("pulse.labelTitle");
  d->attrBox = b.get("pulse.attrBox");
  d->cfgBox = b.get("pulse.cfgBox");
  d->actionBox = b.get("pulse.actionBox");
  d->freqAuto = b.get("pulse.chkFreqAuto");
  d->freqEntry = b.get("pulse.freqValue");
  d->freqUnits = b.get("pulse.freqUnits");
  d->gateBeginEntry = b.get("pulse.entryBegin");
  d->gateBeginUnits = b.get("pulse.btnUnitsBegin");
  d->gateEndEntry = b.get("pulse.entryEnd");
  d->gateEndUnits = b.get("pulse.btnUnitsEnd");
  d->restoreButton = b.get("pulse.btnRestore");
  d->applyButton = b.get("pulse.btnApply");
  d->applyAndStoreButton = b.get("pulse.btnApplyAndStore");
  d->cancelButton = b.get("pulse.btnCancel");
  // The digit keys are found as "btnKeypad0".."btnKeypad9", so the array index equals the digit.
  for (int i = 0; i < 10; ++i) d->keypadDigits[static_cast<std::size_t>(i)] = b.get(("btnKeypad" + std::to_string(i)).c_str());
  d->keypadMinus = b.get("btnKeypadMinus");
  d->keypadPeriod = b.get("btnKeypadPeriod");
  d->keypadBackspace = b.get("btnKeypadBackspace");
  d->keypadClear = b.get("btnKeypadClear");
  d->keypadNext = b.get("btnKeypadNext");
  // P803 stops here, and the P804-only widgets stay null.
  if (!isP804(d)) return;
  d->periodAuto = b.get("pulse.chkPeriodAuto");
  d->periodEntry = b.get("pulse.periodValue");
  d->periodUnits = b.get("pulse.periodUnits");
  d->levelAuto = b.get("pulse.chkLevelAuto");
  d->levelEntry = b.get("pulse.levelValue");
  d->levelUnits = b.get("pulse.levelUnits");
  d->delayEntry = b.get("pulse.delayValue");
  d->delayUnits = b.get("pulse.delayUnits");
  d->radioRising = b.get("pulse.radioRising");
  d->radioFalling = b.get("pulse.radioFalling");
  d->radioPulseGate = b.get("pulse.radioPulseGate");
  d->radioTriggeredGates = b.get("pulse.radioTriggeredGates");
  d->delayGrid = b.get("pulse.delayGrid");
  d->stateGrid = b.get("pulse.stateGrid");
  d->addStateButton = b.get("pulse.btnAddState");
}

void connectSignals(PULSE_CONFIG_DIALOG* d) {
  // Every handler gets the dialog as user data. The `on` helper skips widgets the builder file
  // lacks. State-row widgets are connected in addStateRow instead.
  for (GtkWidget* e : {d->freqEntry, d->periodEntry, d->levelEntry, d->delayEntry, d->gateBeginEntry, d->gateEndEntry}) {
    connectEntry(d, e);
  }
  const auto on = [d](GtkWidget* w, const char* signal, GCallback handler) {
    if (w != nullptr) g_signal_connect(w, signal, handler, d);
  };
  on(d->freqUnits, "clicked", G_CALLBACK(onFrequencyUnitsClicked));
  for (GtkWidget* u : {d->periodUnits, d->delayUnits, d->gateBeginUnits, d->gateEndUnits}) {
    on(u, "clicked", G_CALLBACK(onTimeUnitsClicked));
  }
  on(d->levelUnits, "clicked", G_CALLBACK(onLevelUnitsClicked));
  for (GtkWidget* box : {d->freqAuto, d->periodAuto, d->levelAuto}) on(box, "toggled", G_CALLBACK(onAutoToggled));
  on(d->radioPulseGate, "toggled", G_CALLBACK(onModelToggled));
  on(d->radioTriggeredGates, "toggled", G_CALLBACK(onModelToggled));
  on(d->addStateButton, "clicked", G_CALLBACK(onAddStateClicked));
  on(d->applyButton, "clicked", G_CALLBACK(onApplyClicked));
  on(d->applyAndStoreButton, "clicked", G_CALLBACK(onApplyClicked));
  on(d->restoreButton, "clicked", G_CALLBACK(callbackRestoreSavedConfig));
  on(d->cancelButton, "clicked", G_CALLBACK(onCancelClicked));
  on(d->dialog, "delete-event", G_CALLBACK(onDialogDelete));
  for (GtkWidget* key : d->keypadDigits) on(key, "clicked", G_CALLBACK(onKeypadClicked));
  for (GtkWidget* key : {d->keypadMinus, d->keypadPeriod, d->keypadBackspace, d->keypadClear, d->keypadNext}) {
    on(key, "clicked", G_CALLBACK(onKeypadClicked));
  }
}

// Where the keys and actions sit in the shown dialog, in the category log
// (SensorManager): a remote-driven test of the screen clicks on them.
gboolean logWidgetPositions(gpointer data) {
  auto* d = static_cast<PULSE_CONFIG_DIALOG*>(data);
  // Scheduled once by Show, 400 ms later. Nothing is logged when the category is off or the dialog
  // is hidden again.
  if (!LogManager_isEnabled(SensorMmngr) || !gtk_widget_get_visible(d->dialog)) return G_SOURCE_REMOVE;
  const auto note = [d](const char* name, GtkWidget* w) {
    if (w == nullptr || !gtk_widget_get_mapped(w)) return;
    int x = 0;
    int y = 0;
    // Logs each widget's centre in dialog coordinates. Example: an 80x40 button is logged at its
    // local point (40, 20) translated into the dialog.
    gtk_widget_translate_coordinates(w, d->dialog, gtk_widget_get_allocated_width(w) / 2,
                                     gtk_widget_get_allocated_height(w) / 2, &x, &y);
    logManager_printToLog(SensorMmngr, "PulseConfigDialog: %s at %d,%d\n", name, x, y);
  };
  for (int i = 0; i < 10; ++i) note(std::to_string(i).c_str(), d->keypadDigits[static_cast<std::size_t>(i)]);
  note("minus", d->keypadMinus);
  note("period", d->keypadPeriod);
  note("next", d->keypadNext);
  note("clear", d->keypadClear);
  note("apply", d->applyButton);
  note("store", d->applyAndStoreButton);
  note("cancel", d->cancelButton);
  note("restore", d->restoreButton);
  return G_SOURCE_REMOVE;
}

}  // namespace

// The hooks are copied; later changes to the caller's struct are not seen.
void pulseConfigDialog_setHooks(const PulseConfigHooks& hooks) { configHooks = hooks; }

void pulseConfigDialog_Create(PULSE_CONFIG_DIALOG* dialog, enPulseSensorModel model) {
  *dialog = PULSE_CONFIG_DIALOG{};
  dialog->model = model;
  dialog->powerUnitIsdBm = true;
  dialog->pulseConfig = initializePulseConfig();
  TextField_copy(dialog->dialogTitle, "Sensor Model");
  const char* file = model == ModelP804 ? kP804File : kP803File;
  GtkBuilder* builder = gtk_builder_new();
  GError* error = nullptr;
  if (gtk_builder_add_from_file(builder, file, &error) == 0) {
    DIAGNOSTIC("Error loading file: %s\n", file);
    if (error != nullptr) g_error_free(error);
    g_object_unref(builder);
    return;
  }
  dialog->builder = builder;
  Binder binder{builder, file};
  bindWidgets(dialog, binder);
  // Without the top-level window nothing else is set up: no keypad manager and no signals.
  if (dialog->dialog == nullptr) return;
  MeterStyle_install();
  // The keypad callback writes into the global dialog of the same model, so the keypad reaches
  // this dialog only when `dialog` is that global.
  CKeypadManager_Create(&dialog->keypadManager, "",
                        model == ModelP804 ? PulseConfig_setTextInWidgetCallBackP804
                                           : PulseConfig_setTextInWidgetCallBackP803);
  connectSignals(dialog);
  // The search runs only until a window is found; the last toplevel named "mainWindowR9050" wins.
  // g_list_free frees only the list, not the windows.
  if (parentWindow == nullptr) {
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l != nullptr; l = l->next) {
      if (std::string_view(gtk_widget_get_name(GTK_WIDGET(l->data))) == "mainWindowR9050") parentWindow = GTK_WIDGET(l->data);
    }
    g_list_free(toplevels);
  }
  if (parentWindow != nullptr) gtk_window_set_transient_for(GTK_WINDOW(dialog->dialog), GTK_WINDOW(parentWindow));
  gtk_window_set_keep_above(GTK_WINDOW(dialog->dialog), TRUE);
}

void pulseConfigDialog_Show(const SENSOR_CONFIGS& configuration, int channel, const char* title) {
  PULSE_CONFIG_DIALOG* d = configuration.bSupportsTriggeredGates ? &gPulseConfigDlgP804 : &gPulseConfigDlgP803;
  if (d->dialog == nullptr) {
    DIAGNOSTIC("The pulse configuration dialog was not built\n");
    return;
  }
  // Opening is refused while the previous configuration is still being sent, so the worker's
  // result lands in an unchanged dialog.
  if (d->applying) return;  // still sending the previous configuration
  d->pulseConfig = configuration;
  TextField_copy(d->dialogTitle, title != nullptr && title[0] != '\0' ? title : "Sensor Model");
  d->channel = channel;
  // Stamps the sensor now connected; Apply compares it with the sensor present at click time.
  d->sensor = PulseConfig_stampOf(channel, sensorPortHandler_getSensorInformation(channel));
  // The level range is derived from the stored level, starting from the previous range index.
  d->triggerLevelScaleIndex = PulseConfig_levelRange(configuration.trigLevelVal, d->triggerLevelScaleIndex);
  d->powerUnitIsdBm = configuration_getPowerUnitsIsdBm();
  d->configUnitIsdBm = d->powerUnitIsdBm;
  // Only the P804 dialog sets the shared model flag.
  if (isP804(d)) bUseTriggeredGatesModel = configuration.bModelIsTriggeredGates;
  pulseConfigDialog_closeError();
  fillWidgets(d);
  gtk_window_set_modal(GTK_WINDOW(d->dialog), TRUE);
  gtk_widget_show(d->dialog);
  gtk_window_present(GTK_WINDOW(d->dialog));
  // Logs the widget positions once the shown dialog has had time to lay out.
  g_timeout_add(400, logWidgetPositions, d);
}

void pulseConfigDialog_open(int channel, const char* title) {
  pulseConfigDialog_Show(sensorPortHandler_getSensorConfigs(channel), channel, title);
}

void callbackPulseConfig(GtkWidget*, gpointer data) {
  // `data` must be a PulseConfigRequest; a null request opens nothing.
  const auto* request = static_cast<const PulseConfigRequest*>(data);
  if (request == nullptr) return;
  pulseConfigDialog_open(request->channel, request->title.data());
}

// Reads the widgets into a copy. d->pulseConfig is replaced only when every needed number parsed;
// otherwise `problem` names the first missing field. Ranges are not checked here. Gate begin and
// end are needed except in the triggered model; state times only in it.
bool updatePulseSensorConfiguration(PULSE_CONFIG_DIALOG* d, PulseValidation& problem) {
  SENSOR_CONFIGS c = d->pulseConfig;
  Reader r{problem};
  c.bAutoFrequency = checked(d->freqAuto);
  if (!c.bAutoFrequency) {
    c.freqVal = asFloat(r.number(d->freqEntry, PulseUnits_frequencyFactor(unitsOf(d->freqUnits)),
                                 {pulseFieldFrequency, 0}, true, c.freqVal));
  }
  // Always false on P803, so both gates are needed there.
  const bool triggered = isP804(d) && !checked(d->radioPulseGate);
  c.gateBegin = asFloat(r.number(d->gateBeginEntry, PulseUnits_timeFactor(unitsOf(d->gateBeginUnits)),
                                 {pulseFieldGateBegin, 0}, !triggered, c.gateBegin));
  c.gateEnd = asFloat(r.number(d->gateEndEntry, PulseUnits_timeFactor(unitsOf(d->gateEndUnits)),
                               {pulseFieldGateEnd, 0}, !triggered, c.gateEnd));
  if (isP804(d)) {
    c.bAutoPeriod = checked(d->periodAuto);
    if (!c.bAutoPeriod) {
      c.prdVal = asFloat(r.number(d->periodEntry, PulseUnits_timeFactor(unitsOf(d->periodUnits)),
                                  {pulseFieldPeriod, 0}, true, c.prdVal));
    }
    c.bAutoTriggerLevel = checked(d->levelAuto);
    if (!c.bAutoTriggerLevel) c.trigLevelVal = asFloat(levelFromEntry(d, r, c.trigLevelVal));
    c.trigDelayVal = asFloat(r.number(d->delayEntry, PulseUnits_timeFactor(unitsOf(d->delayUnits)),
                                      {pulseFieldDelay, 0}, true, c.trigDelayVal));
    c.trigSlope = checked(d->radioRising) ? 1 : 0;
    c.bModelIsTriggeredGates = triggered;
    readStates(d, c, r, triggered);
  }
  if (!r.ok) return false;
  d->pulseConfig = c;
  return true;
}

// The order is: read numbers, validate against this sensor's identity, confirm the sensor is
// unchanged, then send. Each failure shows an error and keeps the dialog open. d->pulseConfig
// already holds the read values even when validation fails.
void callbackPulseConfigBtnClicked(GtkWidget* widget, gpointer data) {
  auto* d = static_cast<PULSE_CONFIG_DIALOG*>(data);
  if (d == nullptr || d->applying) return;
  const bool store = widget != nullptr && widget == d->applyAndStoreButton;
  PulseValidation problem;
  if (!updatePulseSensorConfiguration(d, problem)) {
    report(d, problem);
    return;
  }
  // The sensor information is read fresh at click time, both for validation and for the sameSensor
  // check.
  const SENSOR_INFORMATION_DATA info = sensorPortHandler_getSensorInformation(d->channel);
  const PulseValidation v = isP804(d)
                                ? validatePulseConfigurationP804(d->pulseConfig, info.sensorIdentity, typedPeriod(d))
                                : validatePulseConfigurationP803(d->pulseConfig, info.sensorIdentity);
  if (!v.valid) {
    report(d, v);
    return;
  }
  // Limits and capabilities were those of the sensor the dialog was opened
  // for; a configuration checked against them must not reach another one.
  if (!PulseConfig_sameSensor(d->sensor, d->channel, sensorPortHandler_getSensorStatus(d->channel).status, info)) {
    DIAGNOSTIC("Pulse configuration for port %d not sent: the sensor changed\n", d->channel);
    showErrorDialog(d->dialog, kSensorChanged);
    return;
  }
  // Clears any earlier error before the worker starts; a rejection or storing failure opens a new
  // one.
  pulseConfigDialog_closeError();
  startApply(d, store);
}

void callbackRestoreSavedConfig(GtkWidget*, gpointer data) {
  auto* d = static_cast<PULSE_CONFIG_DIALOG*>(data);
  // Ignored while sending. d->pulseConfig is passed to sensorPortHandler_loadSensorConfig, and the
  // widgets are refilled from it; nothing is sent to the sensor.
  if (d == nullptr || d->applying) return;
  sensorPortHandler_loadSensorConfig(d->pulseConfig);
  if (isP804(d)) bUseTriggeredGatesModel = d->pulseConfig.bModelIsTriggeredGates;
  fillWidgets(d);
}

void applyPulseSensorConfiguration(PULSE_CONFIG_DIALOG* dialog) {
  // The hook runs only when the global power-unit setting differs from the one captured when the
  // dialog was shown.
  if (configuration_getPowerUnitsIsdBm() != dialog->powerUnitIsdBm && configHooks.toggleWattdBm != nullptr) {
    configHooks.toggleWattdBm();
  }
}

void PulseConfig_setTextInTargetWidget(PULSE_CONFIG_DIALOG* dialog, const char* text, bool select) {
  GtkWidget* entry = dialog->pEntryTarget;
  // Keypad text with no target is dropped; null text clears the entry.
  if (entry == nullptr) return;
  gtk_entry_set_text(GTK_ENTRY(entry), text != nullptr ? text : "");
  if (select) {
    // The flag keeps onEntryFocusInEvent from handling this grab as the user's move. Focus is
    // grabbed only while the dialog is visible; the whole text is selected either way.
    movingFocus = true;
    if (gtk_widget_get_visible(dialog->dialog)) gtk_widget_grab_focus(entry);
    gtk_editable_select_region(GTK_EDITABLE(entry), 0, -1);
    movingFocus = false;
  } else {
    // Without selection the caret goes to the end of the text (-1).
    gtk_editable_set_position(GTK_EDITABLE(entry), -1);
  }
}

// Keypad manager callbacks for each model, bound to the fixed globals.
void PulseConfig_setTextInWidgetCallBackP803(const char* text, bool select) {
  PulseConfig_setTextInTargetWidget(&gPulseConfigDlgP803, text, select);
}

void PulseConfig_setTextInWidgetCallBackP804(const char* text, bool select) {
  PulseConfig_setTextInTargetWidget(&gPulseConfigDlgP804, text, select);
}

void showErrorDialog(GtkWidget* parent, const char* text) {
  // Only one error dialog is kept, so any open one is destroyed first.
  pulseConfigDialog_closeError();
  // The parent is the given dialog when it is visible, else the main window, else none.
  GtkWindow* window = parent != nullptr && gtk_widget_get_visible(parent) ? GTK_WINDOW(parent)
                      : parentWindow != nullptr                          ? GTK_WINDOW(parentWindow)
                                                                         : nullptr;
  // The message dialog is shown, not run, so this returns at once; any response destroys it, and
  // onErrorDialogDestroyed then clears the shared state.
  errorDialog = gtk_message_dialog_new(window, static_cast<GtkDialogFlags>(GTK_DIALOG_DESTROY_WITH_PARENT | GTK_DIALOG_MODAL),
                                       GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", text != nullptr ? text : "");
  errorDialogText = text != nullptr ? text : "";
  gtk_widget_set_name(errorDialog, "errorDialog");
  // As every dialog of the meter: no title bar (the panel has no window manager).
  gtk_window_set_decorated(GTK_WINDOW(errorDialog), FALSE);
  gtk_style_context_add_class(gtk_widget_get_style_context(gtk_dialog_get_content_area(GTK_DIALOG(errorDialog))),
                              "message");
  gtk_window_set_keep_above(GTK_WINDOW(errorDialog), TRUE);
  g_signal_connect(errorDialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  g_signal_connect(errorDialog, "destroy", G_CALLBACK(onErrorDialogDestroyed), nullptr);
  gtk_widget_show(errorDialog);
}

GtkWidget* pulseConfigDialog_lookup(const PULSE_CONFIG_DIALOG* dialog, const char* id) {
  // Looks up any builder id; unknown ids and non-widget objects yield null.
  if (dialog == nullptr || dialog->builder == nullptr || id == nullptr) return nullptr;
  GObject* object = gtk_builder_get_object(dialog->builder, id);
  return object != nullptr && GTK_IS_WIDGET(object) ? GTK_WIDGET(object) : nullptr;
}

// The same (row, column) order as cell(); row r holds state r - 1.
GtkWidget* pulseConfigDialog_stateCell(const PULSE_CONFIG_DIALOG* dialog, int row, int column) {
  return cell(dialog, row, column);
}

// Empty when no error dialog is open.
std::string pulseConfigDialog_errorText() { return errorDialog != nullptr ? errorDialogText : std::string(); }

void pulseConfigDialog_closeError() {
  // Destroying runs onErrorDialogDestroyed, which resets the pointer and the text.
  if (errorDialog != nullptr) gtk_widget_destroy(errorDialog);
}

bool pulseConfigDialog_isApplying(const PULSE_CONFIG_DIALOG* dialog) { return dialog->applying; }
