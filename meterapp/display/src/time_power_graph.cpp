// The time-power graph widget group of one power display: the plot area with
// its labels and the power-axis, direction, "Auto" and "Clear" buttons.
// GTK main loop only.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "display_fsm.h"
#include "graph.h"
#include "graph_internal.h"
#include "meter_style.h"
#include "text_field.h"

namespace {

// Set by CGTKTimePowerGraph_setOwnerHooks and shared by every graph in the process. An empty
// displayIndex hook makes getDisplayIndex fall back to comparing data pointers.
TimePowerGraphOwnerHooks ownerHooks;

constexpr const char* kGraphCss =
    ".r9050-graph-button { background: black; background-image: none; border: none; box-shadow: none;"
    " padding: 0; min-width: 48px; min-height: 48px; }"
    ".r9050-graph-clickable { color: rgb(255,215,102); font-family: Monospace; font-size: 15pt; }"
    ".r9050-graph-white15 { color: white; font-family: Monospace; font-size: 15pt; }"
    ".r9050-graph-white10 { color: white; font-family: Monospace; font-size: 10pt; }"
    ".r9050-graph-frame { background: black; border: 1px solid black; }"
    ".r9050-graph-plot { background: rgb(211,211,211); }"
    ".r9050-graph-button:disabled label { color: rgb(120,120,120); }";

void addClass(GtkWidget* widget, const char* name) {
  gtk_style_context_add_class(gtk_widget_get_style_context(widget), name);
}

// Installs the sheet once per process on the default screen, above the usual application priority,
// so these classes win over other application sheets. The screen keeps its own reference to the
// provider, so it can be released here.
void installCss() {
  static bool installed = false;
  if (installed) return;
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kGraphCss, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 100);
  g_object_unref(css);
  installed = true;
}

GtkWidget* makeLabel(const char* text, const char* cssClass, double angle) {
  GtkWidget* label = gtk_label_new(text);
  addClass(label, cssClass);
  if (angle != 0) gtk_label_set_angle(GTK_LABEL(label), angle);
  return label;
}

// The label is handed back through labelOut so its text can be changed later without searching the
// button's children.
GtkWidget* makeButton(GtkWidget** labelOut, const char* text, const char* cssClass, double angle) {
  GtkWidget* button = gtk_button_new();
  addClass(button, "r9050-graph-button");
  gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
  gtk_widget_set_can_focus(button, FALSE);
  GtkWidget* label = makeLabel(text, cssClass, angle);
  gtk_container_add(GTK_CONTAINER(button), label);
  if (labelOut != nullptr) *labelOut = label;
  return button;
}

// Gives 1 when the graph shows reflected power and 0 for forward. This picks which stored scale
// the graph labels use.
int direction(int channel) { return configuration_getGraphRflMode(channel) ? 1 : 0; }

std::uint32_t storedScale(int channel) { return configuration_getRfPowerScale(channel, direction(channel)).scaleIndex; }

// The power button text and the two y labels, from the cached settings.
void refreshPowerLabels(CGTKTimePowerGraph* g, bool isdBm) {
  // Reads g->settings and g->scale, so callers refresh those first. The one 64-byte buffer is
  // reused for the unit and both limits, each written into it just before it is set on its label.
  CGTKGraphComponent& c = g->graph;
  char text[64];
  getUnitForGraphScale(text, sizeof text, isdBm, g->scale);
  if (c.powerLabel != nullptr) gtk_label_set_text(GTK_LABEL(c.powerLabel), text);
  const double hi = getGraphPowerValueInCorrectUnits(g->settings.maxPower, g->settings.unit, isdBm);
  const double lo = getGraphPowerValueInCorrectUnits(g->settings.minPower, g->settings.unit, isdBm);
  formatPowerForDisplay(hi, text, sizeof text, isdBm, g->scale);
  if (c.yAxisMaxLabel != nullptr) gtk_label_set_text(GTK_LABEL(c.yAxisMaxLabel), text);
  formatPowerForDisplay(lo, text, sizeof text, isdBm, g->scale);
  if (c.yAxisMinLabel != nullptr) gtk_label_set_text(GTK_LABEL(c.yAxisMinLabel), text);
}

// Any display mode other than graphModeRaw reads the averaged data.
GraphDataMode_t modeOf(const GraphSettings_t& s) { return s.displayMode != graphModeRaw ? AveragedData : RawData; }

// Only copies the cached surface, so nothing is drawn until a surface exists. Returning FALSE lets
// other draw handlers run too.
gboolean onPlotDraw(GtkWidget*, cairo_t* cr, gpointer data) {
  auto* c = static_cast<CGTKGraphComponent*>(data);
  if (c->plotAreaSurface == nullptr) return FALSE;
  cairo_set_source_surface(cr, c->plotAreaSurface, 0, 0);
  cairo_paint(cr);
  return FALSE;
}

// The plot surface is resized to the size GTK actually allocated, which can differ from the size
// requested at creation.
gboolean onPlotConfigure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto* c = static_cast<CGTKGraphComponent*>(data);
  CGTKGraphComponent_setPlotSize(c, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget));
  return TRUE;
}

void onPowerClicked(GtkButton*, gpointer data) { graphSettingsDialog_Show(static_cast<CGTKTimePowerGraph*>(data)); }
void onAutoClicked(GtkButton*, gpointer data) {
  CGTKGraphComponent_graphAutoScale(static_cast<CGTKTimePowerGraph*>(data));
}
void onClearClicked(GtkButton*, gpointer data) { CGTKTimePowerGraph_reset(static_cast<CGTKTimePowerGraph*>(data)); }

// The plot fills the frame but for two margins that hold the buttons: a
// finger needs 48 pixels, so the left margin is one button wide (the power
// button, with the y labels drawn over its right edge) and the bottom margin
// one button high ("Auto", "Clear", with the x labels and the time unit).
constexpr int kGraphMargin = kMeterStyleTouchSize;

// Positions are fixed offsets inside the frame. With a 48-pixel touch size, a 400 by 300 frame
// gives plotLeft 51 and plotBottom 250, and the plot area is requested as 347 by 248. The draw and
// configure handlers keep a pointer to g->graph, so g must not move while the widgets live.
void CGTKGraphComponent_createGraphImage(CGTKTimePowerGraph* g, GtkWidget* fixed, int w, int h) {
  CGTKGraphComponent& c = g->graph;
  // Inside the frame's two pixels of border (its black edge and the grey
  // line), which the buttons must not cover.
  constexpr int kInset = 2;
  const int plotLeft = kInset + kGraphMargin + 1;
  const int plotBottom = h - kInset - kGraphMargin;
  c.powerButton = makeButton(&c.powerLabel, "Power (W)", "r9050-graph-clickable", 90);
  g_signal_connect(c.powerButton, "clicked", G_CALLBACK(onPowerClicked), g);
  // Placed about halfway down the frame; the 90-degree label runs along the y axis.
  gtk_fixed_put(GTK_FIXED(fixed), c.powerButton, kInset, h / 2 - 75);

  c.powerMode = makeLabel("FWD", "r9050-graph-white15", 0);
  gtk_fixed_put(GTK_FIXED(fixed), c.powerMode, 60, plotBottom + 12);
  c.autoScaleButton = makeButton(&c.autoScaleLabel, "Auto", "r9050-graph-clickable", 0);
  g_signal_connect(c.autoScaleButton, "clicked", G_CALLBACK(onAutoClicked), g);
  gtk_fixed_put(GTK_FIXED(fixed), c.autoScaleButton, 120, plotBottom);
  c.clearGraphButton = makeButton(&c.clearGraphLabel, "Clear", "r9050-graph-clickable", 0);
  g_signal_connect(c.clearGraphButton, "clicked", G_CALLBACK(onClearClicked), g);
  gtk_fixed_put(GTK_FIXED(fixed), c.clearGraphButton, w - 140, plotBottom);

  c.yAxisMaxLabel = makeLabel("", "r9050-graph-white10", 90);
  gtk_fixed_put(GTK_FIXED(fixed), c.yAxisMaxLabel, plotLeft - 16, 15);
  c.yAxisMinLabel = makeLabel("", "r9050-graph-white10", 90);
  gtk_fixed_put(GTK_FIXED(fixed), c.yAxisMinLabel, plotLeft - 16, plotBottom - 57);
  // rightJustifyString rewrites this 8-byte buffer in place before the label copies it.
  char zero[8] = "0";
  rightJustifyString(zero);
  c.xAxisMinLabel = makeLabel(zero, "r9050-graph-white10", 0);
  gtk_fixed_put(GTK_FIXED(fixed), c.xAxisMinLabel, plotLeft - 28, plotBottom);
  c.xAxisMaxLabel = makeLabel("", "r9050-graph-white10", 0);
  gtk_fixed_put(GTK_FIXED(fixed), c.xAxisMaxLabel, w - 60, plotBottom);
  c.timeLabel = makeLabel("", "r9050-graph-white15", 0);
  gtk_fixed_put(GTK_FIXED(fixed), c.timeLabel, w / 2 - 10, plotBottom + 18);

  c.plotArea = gtk_drawing_area_new();
  addClass(c.plotArea, "r9050-graph-plot");
  // std::max keeps the request at least 1 by 1 for frames smaller than the two margins.
  gtk_widget_set_size_request(c.plotArea, std::max(w - plotLeft - kInset, 1), std::max(plotBottom - kInset, 1));
  g_signal_connect(c.plotArea, "draw", G_CALLBACK(onPlotDraw), &c);
  g_signal_connect(c.plotArea, "configure-event", G_CALLBACK(onPlotConfigure), &c);
  gtk_fixed_put(GTK_FIXED(fixed), c.plotArea, plotLeft, kInset);

  // Starts the time axis at zero samples; previousDataIdx is what CGTKTimePowerGraph_update later
  // copies into sampleCount.
  CGTKGraphComponent_updateTimeScale(&c, 0);
  c.previousDataIdx = 0;
  c.waitIndicator = {0, true};
}

}  // namespace

void CGTKTimePowerGraph_setOwnerHooks(const TimePowerGraphOwnerHooks& hooks) { ownerHooks = hooks; }
const TimePowerGraphOwnerHooks& TimePowerGraphOwnerHooks_current() { return ownerHooks; }

// Any hook result other than 1 maps to channel 0, so the result is always 0 or 1. Without a hook
// or an owner, the graph counts as channel 1 only when its data is the second display's power
// buffer.
int CGTKTimePowerGraph_getDisplayIndex(const CGTKTimePowerGraph* instance) {
  if (ownerHooks.displayIndex != nullptr && instance->mpOwner != nullptr) {
    const int index = ownerHooks.displayIndex(instance->mpOwner);
    return index == 1 ? 1 : 0;
  }
  return instance->pData == &sensorDisplays[1].graphDataPwr ? 1 : 0;
}

// mpOwner and pData are set before the channel is looked up, because getDisplayIndex reads them.
// Negative geometry is stored as 0 in the component, while the frame is sized from width and
// height as passed. invalidate is set so the first update draws the labels and time scale from
// scratch.
void CGTKTimePowerGraph_create(CGTKTimePowerGraph* instance, GtkWidget* parent, int x, int y, int width, int height,
                               CGraphData* data, CGTKPowerDisplay* owner) {
  installCss();
  CGTKTimePowerGraph& g = *instance;
  g.name.fill('\0');
  g.graph = CGTKGraphComponent{};
  g.mpOwner = owner;
  g.pData = data;
  const int channel = CGTKTimePowerGraph_getDisplayIndex(instance);
  g.settings = graphSettings_sanitize(configuration_getGraphSettings(channel));
  g.scale = storedScale(channel);
  g.graph.x = static_cast<std::uint32_t>(std::max(x, 0));
  g.graph.y = static_cast<std::uint32_t>(std::max(y, 0));
  g.graph.width = static_cast<std::uint32_t>(std::max(width, 0));
  g.graph.height = static_cast<std::uint32_t>(std::max(height, 0));

  g.container = gtk_fixed_new();
  g.frame = gtk_frame_new(nullptr);
  addClass(g.frame, "r9050-graph-frame");
  gtk_widget_set_size_request(g.frame, width, height);
  gtk_fixed_put(GTK_FIXED(g.container), g.frame, 0, 0);
  CGTKGraphComponent_createGraphImage(instance, g.container, width, height);
  gtk_fixed_put(GTK_FIXED(parent), g.container, x, y);
  g.invalidate = true;
}

// Called once per display step. A change of stored settings or of the W/dBm unit forces a full
// redraw: labels, time scale, a cleared plot and, for averaged data with no samples yet, the wait
// indicator. A change of scale alone only rewrites the labels. The plot is queued for drawing only
// when CGTKGraphComponent_plot reports a change.
void CGTKTimePowerGraph_update(CGTKTimePowerGraph* instance) {
  CGTKTimePowerGraph& g = *instance;
  if (g.pData == nullptr) return;
  CGTKGraphComponent& c = g.graph;
  const int channel = CGTKTimePowerGraph_getDisplayIndex(instance);
  const bool isdBm = configuration_getPowerUnitsIsdBm();
  // The settings dialog, "Auto", the W/dBm toggle and the Raw/Average choice
  // change what is stored; each of the three graphs notices it on its own
  // next step, whichever graph the change was made from.
  const GraphSettings_t stored = graphSettings_sanitize(configuration_getGraphSettings(channel));
  if (!(stored == g.settings) || isdBm != g.isdBm) g.invalidate = true;
  if (g.invalidate) {
    g.settings = stored;
    g.isdBm = isdBm;
    g.scale = storedScale(channel);
    refreshPowerLabels(instance, isdBm);
    // The time axis follows the number of samples present, capped at kGraphMaxShownSamples.
    const std::uint32_t n = std::min(CGraphData_getCount(g.pData, modeOf(g.settings)), kGraphMaxShownSamples);
    CGTKGraphComponent_updateTimeScale(&c, graphTimeRow_forSampleCount(n));
    CGTKGraphComponent_clearGraph(&c);
    if (modeOf(g.settings) == AveragedData && n == 0) CGTKGraphComponent_drawWaitIndicator(&c);
    g.invalidate = false;
  } else if (storedScale(channel) != g.scale) {
    g.scale = storedScale(channel);
    refreshPowerLabels(instance, isdBm);
  }
  // Set on every step from the stored forward or reflected choice.
  if (c.powerMode != nullptr) gtk_label_set_text(GTK_LABEL(c.powerMode), configuration_getGraphRflMode(channel) ? "RFL" : "FWD");
  const bool changed = CGTKGraphComponent_plot(&c, g.pData, g.settings, isdBm);
  g.sampleCount = static_cast<int>(c.previousDataIdx);
  if (changed && c.plotArea != nullptr) gtk_widget_queue_draw(c.plotArea);
}

// Empties the data and puts the time axis back to zero samples. The full redraw is left to the
// next update.
void CGTKTimePowerGraph_reset(CGTKTimePowerGraph* instance) {
  if (instance->pData != nullptr) CGraphData_reset(instance->pData);
  CGTKTimePowerGraph_resetDrawing(instance);
  CGTKTimePowerGraph_invalidateGraph(instance);
}

void CGTKTimePowerGraph_resetDrawing(CGTKTimePowerGraph* instance) {
  CGTKGraphComponent_updateTimeScale(&instance->graph, 0);
}

void CGTKTimePowerGraph_invalidateGraph(CGTKTimePowerGraph* instance) { instance->invalidate = true; }

// A null name is stored as an empty one.
void CGTKTimePowerGraph_setName(CGTKTimePowerGraph* instance, const char* name) {
  TextField_copy(instance->name, name != nullptr ? name : "");
}

// Swapping the buffer invalidates the graph, because the plot and time axis still describe the old
// data.
void CGTKTimePowerGraph_setGraphDataInstance(CGTKTimePowerGraph* instance, CGraphData* data) {
  instance->pData = data;
  instance->invalidate = true;
}

// Fits the stored limits to the lowest and highest values of the data in the current mode,
// converted to W or dBm. A NaN from either end leaves the settings untouched. The result is
// written to the configuration, so any graph reading this channel's settings picks it up on its
// next update through the settings comparison.
void CGTKGraphComponent_graphAutoScale(CGTKTimePowerGraph* instance) {
  CGTKTimePowerGraph& g = *instance;
  if (g.pData == nullptr) return;
  const int channel = CGTKTimePowerGraph_getDisplayIndex(instance);
  const bool isdBm = configuration_getPowerUnitsIsdBm();
  const GraphSettings_t stored = configuration_getGraphSettings(channel);
  const GraphDataMode_t mode = modeOf(stored);
  const float lowest = CGraphData_getMinValue(g.pData, mode);
  const float highest = CGraphData_getMaxValue(g.pData, mode);
  if (std::isnan(lowest) || std::isnan(highest)) return;  // nothing to fit yet
  configuration_setGraphSettings(
      graphAutoScale_settings(stored, getPowerInCorrectUnits(lowest, isdBm), getPowerInCorrectUnits(highest, isdBm),
                              isdBm),
      channel);
  CGTKTimePowerGraph_invalidateGraph(instance);
}

// Disabled buttons show a grey label through the graph sheet's :disabled rule.
void CGTKTimePowerGraph_setButtonsSensitive(CGTKTimePowerGraph* instance, bool sensitive) {
  CGTKGraphComponent& c = instance->graph;
  for (GtkWidget* button : {c.powerButton, c.autoScaleButton, c.clearGraphButton}) {
    if (button != nullptr) gtk_widget_set_sensitive(button, sensitive ? TRUE : FALSE);
  }
}
