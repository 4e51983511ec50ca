// The per-channel display state machine. Runs only on the GTK main loop,
// inside the display pass; it touches the screen only through the views
// table (display_fsm_views.h).
#include "display_fsm.h"

#include "configuration.h"
#include "display_fsm_views.h"
#include "log_manager.h"
#include "sensor_manager.h"

namespace {
// Defined before sensorDisplays so that they are already constructed when sensorDisplays is
// initialised from them.
std::array<CGraphData, 2> channelGraphStores;
}  // namespace
std::array<SensorDisplayInstance, 2> sensorDisplays{{{.graphDataPwr = channelGraphStores[0]},
                                                     {.graphDataPwr = channelGraphStores[1]}}};
// Indexed by UpperDisplay and LowerDisplay; CSensorDisplayFSM_reset writes each entry's display
// field to match its index.
std::array<CSensorDisplayFSM, NumberOfDisplays> sensorFSM;
// Set to DualSensors only when a channel connects while the other one has a port; set back to
// SingleSensor by reset and by a disconnect that re-expands the other channel.
SensorCountSubState_t countSubState = SingleSensor;

namespace {

// The three measurement views of a channel.
enum ViewKind { viewCw = 0, viewCwGraph, viewPulse };

constexpr int kLabelLength = 30;
constexpr int kDualGraphLabelLength = 22;

// While null, every call draws through DisplayFsmViews_screen(); a table given to
// CSensorDisplayFSM_setViews is used for every later call instead.
const DisplayFsmViews* views = nullptr;
CSensorDisplayFSM_MeasurementListener measurementListener = nullptr;

const DisplayFsmViews& screen() { return views != nullptr ? *views : DisplayFsmViews_screen(); }

int channelOf(const CSensorDisplayFSM* fsm) { return static_cast<int>(fsm->display); }
SensorDisplayInstance& channelRecord(const CSensorDisplayFSM* fsm) {
  return sensorDisplays[static_cast<std::size_t>(fsm->display)];
}
CSensorDisplayFSM& otherOf(const CSensorDisplayFSM* fsm) {
  return sensorFSM[fsm->display == UpperDisplay ? LowerDisplay : UpperDisplay];
}

void show(const CSensorDisplayFSM* fsm, FsmContainer container) { screen().show(container, channelOf(fsm)); }
void hide(const CSensorDisplayFSM* fsm, FsmContainer container) { screen().hide(container, channelOf(fsm)); }

// The full-screen layout uses the single-channel views whichever channel is asked for; the
// half-screen layout picks the row by channel, for example channel 1 with viewPulse gives
// gtkSensorDualPulseChannel2. The channel must be 0 or 1.
GtkSensorInstance viewInstance(bool full, int channel, ViewKind kind) {
  static constexpr GtkSensorInstance kSingle[] = {gtkSensorSingleChannel1, gtkSensorSingleChannel1withGraph,
                                                  gtkSensorSinglePulse};
  static constexpr GtkSensorInstance kDual[2][3] = {
      {gtkSensorDualChannel1, gtkSensorDualChannel1withGraph, gtkSensorDualPulseChannel1},
      {gtkSensorDualChannel2, gtkSensorDualChannel2withGraph, gtkSensorDualPulseChannel2}};
  return full ? kSingle[kind] : kDual[channel][kind];
}
GtkSensorInstance viewInstance(const CSensorDisplayFSM* fsm, ViewKind kind) {
  return viewInstance(fsm->fullSCreen, channelOf(fsm), kind);
}

// The dual containers are shared by both channels; show and hide pass the channel separately.
FsmContainer viewContainer(bool full, ViewKind kind) {
  static constexpr FsmContainer kSingle[] = {fsmSingleChannel1Screen, fsmSingleChannel1ScreenGraph,
                                             fsmSingleChannelPulseScreen};
  static constexpr FsmContainer kDual[] = {fsmDualCWChannels, fsmDualCWChannelsGraph, fsmDualPWChannels};
  return full ? kSingle[kind] : kDual[kind];
}

FsmContainer measurementContainer(const CSensorDisplayFSM* fsm) {
  return fsm->fullSCreen ? fsmSingleMeasurementView : fsmDualMeasurementViews;
}
FsmContainer noConnectionContainer(const CSensorDisplayFSM* fsm) {
  return fsm->fullSCreen ? fsmNoConnectionScreen : fsmDualNoConnectionScreens;
}
GtkSensorInstance noConnectionInstance(const CSensorDisplayFSM* fsm) {
  if (fsm->fullSCreen) return gtkSensorSingleNoConnection;
  return fsm->display == UpperDisplay ? gtkSensorDualNoConnectionCh1 : gtkSensorDualNoConnectionCh2;
}

ViewKind cwKind(const CSensorDisplayFSM* fsm) { return fsm->graphSubState == ShowGraph ? viewCwGraph : viewCw; }
// Pulse wins over the graph setting, and graphSubState is kept unchanged while the channel is in
// pulse.
ViewKind currentKind(const CSensorDisplayFSM* fsm) { return fsm->typeSubState == Pulse ? viewPulse : cwKind(fsm); }

void record(const CSensorDisplayFSM* fsm, GtkSensorInstance instance) { channelRecord(fsm).display = instance; }

void writePage(const CSensorDisplayFSM* fsm, FsmPage page) {
  // Writes the page into the no-connection instance of the current layout, naming the channel's
  // current port.
  screen().page(noConnectionInstance(fsm), page, CSensorDisplayFSM_getSensorPortName(fsm->port));
}

void useLayoutContainers(const CSensorDisplayFSM* fsm) {
  if (fsm->fullSCreen) {
    show(fsm, fsmSingleSensorContainer);
    hide(fsm, fsmDualSensorContainer);
  } else {
    show(fsm, fsmDualSensorContainer);
    hide(fsm, fsmSingleSensorContainer);
  }
}

// The page text is written before the container is shown, so the old page is never visible.
void showNoConnectionPage(const CSensorDisplayFSM* fsm, FsmPage page) {
  writePage(fsm, page);
  hide(fsm, measurementContainer(fsm));
  show(fsm, noConnectionContainer(fsm));
}

// A layout change while no measurement view is shown.
void switchPageLayout(CSensorDisplayFSM* fsm, bool full, FsmPage page) {
  // fullSCreen must be set first: showNoConnectionPage, noConnectionInstance and
  // useLayoutContainers all choose their container or instance from it.
  fsm->fullSCreen = full;
  showNoConnectionPage(fsm, page);
  record(fsm, noConnectionInstance(fsm));
  useLayoutContainers(fsm);
}

// Only called for the three no-connection states; anything else gets the plain no-connection page.
FsmPage pageOf(SensorDisplayState_t state) {
  if (state == Connecting) return fsmPageConnecting;
  if (state == SensorError) return fsmPageSensorError;
  return fsmPageNoConnection;
}

// The sensor label's length in each view: the half-screen graph view leaves
// its label only the space beside the graph. The updates keep to the same
// length, or the first reading would widen the label over the graph.
int labelLengthOf(bool full, ViewKind kind) {
  // For example, half screen with graph gives 22 characters; full screen with graph, or either
  // layout without graph, gives 30.
  return !full && kind == viewCwGraph ? kDualGraphLabelLength : kLabelLength;
}

// All three views of a layout are prepared together, so later switches between CW, graph and pulse
// need no preparing.
void prepareViews(const CSensorDisplayFSM* fsm, bool full) {
  for (ViewKind kind : {viewCw, viewCwGraph, viewPulse}) {
    screen().prepare(viewInstance(full, channelOf(fsm), kind), channelOf(fsm), fsm->port, labelLengthOf(full, kind));
  }
}

void hideViews(const CSensorDisplayFSM* fsm) {
  for (ViewKind kind : {viewCw, viewCwGraph, viewPulse}) hide(fsm, viewContainer(fsm->fullSCreen, kind));
}

void showView(CSensorDisplayFSM* fsm, ViewKind kind) {
  show(fsm, viewContainer(fsm->fullSCreen, kind));
  record(fsm, viewInstance(fsm, kind));
}

void enterMeasurementView(CSensorDisplayFSM* fsm) {
  // In full screen both layouts are prepared, because switchMeasurementLayout prepares views only
  // when going to full screen; the half-screen views must therefore be ready from here on.
  if (fsm->fullSCreen) prepareViews(fsm, true);
  prepareViews(fsm, false);
  // Pulse is chosen only when pulse mode is configured and the port is USB; otherwise CW, with the
  // graph taken from the configuration.
  if (configuration_getPulseMode() && SensorPort_isUsb(fsm->port)) {
    fsm->typeSubState = Pulse;
  } else {
    fsm->graphSubState = configuration_getDisplayGraph() ? ShowGraph : HideGraph;
    fsm->typeSubState = CW;
  }
  // All three views are hidden before one is shown, so exactly one view of the layout is visible.
  hideViews(fsm);
  showView(fsm, currentKind(fsm));
  hide(fsm, noConnectionContainer(fsm));
  show(fsm, measurementContainer(fsm));
}

// A layout change of a measuring channel.
void switchMeasurementLayout(CSensorDisplayFSM* fsm, bool full) {
  fsm->fullSCreen = full;
  hideViews(fsm);
  if (full) prepareViews(fsm, true);
  showView(fsm, currentKind(fsm));
  hide(fsm, noConnectionContainer(fsm));
  show(fsm, measurementContainer(fsm));
  // The top-level layout container is swapped only after the new view is in place.
  useLayoutContainers(fsm);
}

void publish(int port, const SENSOR_MEASUREMENTS& measurements) {
  if (measurementListener != nullptr) measurementListener(port, measurements);
}

// A not-ready sensor gets length 0 in refresh, while a ready one gets the label length of its
// view, the same length the view was prepared with.
void updateCw(const CSensorDisplayFSM* fsm) {
  const bool graph = fsm->graphSubState == ShowGraph;
  const GtkSensorInstance instance = viewInstance(fsm, cwKind(fsm));
  // While the sensor restarts its label keeps naming it ("Connecting..." is
  // for a sensor not identified yet); the values say there is no reading.
  const bool ready = sensorPortHandler_getSensorStatus(fsm->port).status == isReady;
  screen().refresh(instance, ready ? labelLengthOf(fsm->fullSCreen, cwKind(fsm)) : 0);
  // The measurements are read once, and that one copy is drawn, logged and published, so all three
  // agree.
  const SENSOR_MEASUREMENTS m = sensorPortHandler_getSensorMeasurements(fsm->port);
  screen().updateCw(instance, m, graph);
  logManager_printToLog(SensorMmngr, "DisplayFSM: channel %d port %s CW fwd %.6g W rfl %.6g W\n", channelOf(fsm),
                        CSensorDisplayFSM_getSensorPortName(fsm->port), static_cast<double>(m.fwdPwrVal),
                        static_cast<double>(m.rflPwrVal));
  publish(fsm->port, m);
}

void updatePulse(const CSensorDisplayFSM* fsm) {
  const GtkSensorInstance instance = viewInstance(fsm, viewPulse);
  // The pulse view always gets length 0, ready or not.
  screen().refresh(instance, 0);
  const SENSOR_MEASUREMENTS m = sensorPortHandler_getSensorMeasurements(fsm->port);
  screen().updatePulse(instance, m);
  logManager_printToLog(SensorMmngr, "DisplayFSM: channel %d port %s pulse fwd %.6g W\n", channelOf(fsm),
                        CSensorDisplayFSM_getSensorPortName(fsm->port), static_cast<double>(m.fwdPwrVal));
  publish(fsm->port, m);
}

void disconnectAction(CSensorDisplayFSM* fsm) {
  // The port is cleared in the FSM and in the channel record before the page is written, so the
  // page names no port.
  fsm->port = sensorPort_None;
  channelRecord(fsm).sensorPort = sensorPort_None;
  showNoConnectionPage(fsm, fsmPageNoConnection);
  record(fsm, noConnectionInstance(fsm));
}

void setState(CSensorDisplayFSM* fsm, SensorDisplayState_t next) {
  // Only a real change of state is logged; the state is written either way.
  if (fsm->state != next) {
    DIAGNOSTIC("DisplayFSM: channel %d %s -> %s (port %s)\n", channelOf(fsm), CSensorDisplayFSM_getStateName(fsm->state),
               CSensorDisplayFSM_getStateName(next), CSensorDisplayFSM_getSensorPortName(fsm->port));
  }
  fsm->state = next;
}

bool post(CSensorDisplayFSM& fsm, SensorDisplayEvents_t event, int port = sensorPort_None) {
  // Every event goes through the activation layer, so an inactive channel accepts only evActivate.
  return CSensorDisplayFSM_handleActivateEvents(&fsm, event, port);
}

bool connectChannel(int channel, int port) {
  CSensorDisplayFSM& fsm = sensorFSM[static_cast<std::size_t>(channel)];
  CSensorDisplayFSM& other = otherOf(&fsm);
  // A channel that already has a port refuses the connect, and the caller logs it.
  if (fsm.port != sensorPort_None) return false;
  post(fsm, evActivate);
  // Three cases. If the other channel is inactive, this one takes the full screen. If the other
  // channel has a sensor, both go to half screen, for example lower connecting while upper
  // measures. If the other is active but idle, as upper is after reset, it is deactivated and this
  // one takes the full screen.
  if (other.activeState == NotActive) {
    post(fsm, evUseFullDisplay);
  } else if (other.port != sensorPort_None) {
    countSubState = DualSensors;
    post(other, evUseHalfDisplay);
    post(fsm, evUseHalfDisplay);
  } else {
    post(other, evDeactivate);
    post(fsm, evUseFullDisplay);
  }
  // Posted last, so the layout is set before the channel moves to Connecting and writes its page.
  post(fsm, evSensorDetected, port);
  return true;
}

bool disconnectChannel(int channel, int port) {
  CSensorDisplayFSM& fsm = sensorFSM[static_cast<std::size_t>(channel)];
  CSensorDisplayFSM& other = otherOf(&fsm);
  // The channel is matched by its port, not by the channel the port was assigned.
  if (fsm.port != port) return false;
  post(fsm, evSensorDisconnect, port);
  // An upper channel left alone stays active and shows its no-connection page; in every other case
  // the other channel is activated at full screen and this one is deactivated, so the screen
  // always shows one whole channel.
  if (fsm.display == UpperDisplay && other.activeState != Active) return true;
  countSubState = SingleSensor;
  post(other, evActivate);
  post(other, evUseFullDisplay);
  post(fsm, evDeactivate);
  return true;
}

// One line on the state of both channels after a connect or disconnect.
void traceChannels() {
  const CSensorDisplayFSM& upper = sensorFSM[UpperDisplay];
  const CSensorDisplayFSM& lower = sensorFSM[LowerDisplay];
  const auto layout = [](const CSensorDisplayFSM& f) {
    return f.activeState != Active ? "inactive" : f.fullSCreen ? "full" : "half";
  };
  DIAGNOSTIC("DisplayFSM: channels %s, channel 0 %s %s port %s, channel 1 %s %s port %s\n",
             CSensorDisplayFSM_getCountSubStateName(countSubState), layout(upper),
             CSensorDisplayFSM_getStateName(upper.state), CSensorDisplayFSM_getSensorPortName(upper.port),
             layout(lower), CSensorDisplayFSM_getStateName(lower.state), CSensorDisplayFSM_getSensorPortName(lower.port));
}

void postToBoth(SensorDisplayEvents_t event) {
  // Inactive channels drop the event in the activation layer.
  for (CSensorDisplayFSM& fsm : sensorFSM) post(fsm, event);
}

}  // namespace

void CSensorDisplayFSM_setViews(const DisplayFsmViews* table) { views = table; }

void CSensorDisplayFSM_setMeasurementListener(CSensorDisplayFSM_MeasurementListener listener) {
  measurementListener = listener;
}

bool CSensorDisplayFSM_handleActivateEvents(CSensorDisplayFSM* fsm, SensorDisplayEvents_t event, int port) {
  // Activation and deactivation change only activeState, never state, port or layout, so a
  // reactivated channel resumes where it was.
  switch (fsm->activeState) {
    case NotActive:
      if (event != evActivate) return false;
      fsm->activeState = Active;
      return true;
    case Active:
      if (event == evDeactivate) {
        fsm->activeState = NotActive;
        return true;
      }
      return CSensorDisplayFSM_handleEvent(fsm, event, port);
  }
  DIAGNOSTIC("DisplayFSM: Unexpected active state %d", static_cast<int>(fsm->activeState));
  return false;
}

bool CSensorDisplayFSM_handleEvent(CSensorDisplayFSM* fsm, SensorDisplayEvents_t event, int port) {
  const SensorDisplayState_t state = fsm->state;
  switch (state) {
    case NotConnected:
    case Connecting:
    case SensorError:
      // A layout change in a no-connection state keeps the page the state shows, chosen through
      // pageOf.
      if (event == evUseFullDisplay || event == evUseHalfDisplay) {
        switchPageLayout(fsm, event == evUseFullDisplay, pageOf(state));
        return true;
      }
      // The port is stored before writePage so the Connecting page names the new port; the
      // no-connection container is already visible in this state.
      if (state == NotConnected && event == evSensorDetected) {
        fsm->port = static_cast<SensorPort>(port);
        channelRecord(fsm).sensorPort = fsm->port;
        writePage(fsm, fsmPageConnecting);
        setState(fsm, Connecting);
        return true;
      }
      // SensorError is left only through a disconnect; only a Connecting channel goes on to
      // Measuring.
      if (state != NotConnected && event == evSensorDisconnect) {
        disconnectAction(fsm);
        setState(fsm, NotConnected);
        return true;
      }
      if (state == Connecting && event == evSensorReady) {
        enterMeasurementView(fsm);
        setState(fsm, Measuring);
        return true;
      }
      if (state == Connecting && event == evSensorError) {
        showNoConnectionPage(fsm, fsmPageSensorError);
        setState(fsm, SensorError);
        return true;
      }
      return false;
    // Disconnect and error are handled here before the substate handlers, which never see them.
    case Measuring:
      if (event == evSensorDisconnect) {
        disconnectAction(fsm);
        setState(fsm, NotConnected);
        return true;
      }
      if (event == evSensorError) {
        showNoConnectionPage(fsm, fsmPageSensorError);
        setState(fsm, SensorError);
        return true;
      }
      return CSensorDisplayFSM_handleTypeSubStateEvent(fsm, event, port);
  }
  DIAGNOSTIC("DisplayFSM: Unexpected substate %d", static_cast<int>(state));
  return false;
}

bool CSensorDisplayFSM_handleTypeSubStateEvent(CSensorDisplayFSM* fsm, SensorDisplayEvents_t event, int port) {
  // In pulse only evSetCW, updates and layout changes apply; graph events and a repeated
  // evSetPulse return false.
  if (fsm->typeSubState == Pulse) {
    switch (event) {
      case evSetCW:
        // The graph setting is read again from the configuration each time the channel returns to
        // CW.
        fsm->graphSubState = configuration_getDisplayGraph() ? ShowGraph : HideGraph;
        hide(fsm, viewContainer(fsm->fullSCreen, viewPulse));
        fsm->typeSubState = CW;
        showView(fsm, cwKind(fsm));
        return true;
      case evUpdateMeasurements:
        updatePulse(fsm);
        return true;
      case evUseFullDisplay:
      case evUseHalfDisplay:
        switchMeasurementLayout(fsm, event == evUseFullDisplay);
        return true;
      default:
        return false;
    }
  }
  if (event == evSetPulse) {
    // Returns false for serial ports, leaving the channel in CW.
    if (!SensorPort_isUsb(fsm->port)) return false;  // only USB sensors measure pulses
    hide(fsm, viewContainer(fsm->fullSCreen, cwKind(fsm)));
    fsm->typeSubState = Pulse;
    showView(fsm, viewPulse);
    return true;
  }
  return CSensorDisplayFSM_handleGraphSubStateEvent(fsm, event, port);
}

bool CSensorDisplayFSM_handleGraphSubStateEvent(CSensorDisplayFSM* fsm, SensorDisplayEvents_t event, int) {
  switch (event) {
    case evHideGraph:
    case evShowGraph: {
      const SensorGraphSubState_t wanted = event == evShowGraph ? ShowGraph : HideGraph;
      // Asking for the graph state already shown returns false and redraws nothing.
      if (fsm->graphSubState == wanted) return false;
      hide(fsm, viewContainer(fsm->fullSCreen, cwKind(fsm)));
      fsm->graphSubState = wanted;
      showView(fsm, cwKind(fsm));
      return true;
    }
    case evUpdateMeasurements:
      updateCw(fsm);
      return true;
    case evUseFullDisplay:
    case evUseHalfDisplay:
      switchMeasurementLayout(fsm, event == evUseFullDisplay);
      return true;
    default:
      return false;
  }
}

// Both channels return to full screen, NotConnected, CW without graph and inactive, and their
// graphs are reset; then only the upper channel is activated.
void CSensorDisplayFSM_reset() {
  sensorFSM[UpperDisplay].display = UpperDisplay;
  sensorFSM[LowerDisplay].display = LowerDisplay;
  countSubState = SingleSensor;
  for (CSensorDisplayFSM& fsm : sensorFSM) {
    fsm.fullSCreen = true;
    fsm.port = sensorPort_None;
    fsm.activeState = NotActive;
    fsm.state = NotConnected;
    fsm.typeSubState = CW;
    fsm.graphSubState = HideGraph;
    channelRecord(&fsm).sensorPort = sensorPort_None;
    channelRecord(&fsm).display = gtkSensorSingleNoConnection;
    screen().resetGraph(channelOf(&fsm));
  }
  sensorFSM[UpperDisplay].activeState = Active;
  // The inner single and dual containers are made visible and the three no-connection pages are
  // written with port "None"; of the top-level containers, only the single-sensor one is shown.
  const DisplayFsmViews& v = screen();
  v.show(fsmSingleChannel1Screen, 0);
  v.show(fsmDualCWChannels, 0);
  v.show(fsmDualCWChannels, 1);
  v.page(gtkSensorSingleNoConnection, fsmPageNoConnection, "None");
  v.show(fsmNoConnectionScreen, 0);
  v.page(gtkSensorDualNoConnectionCh1, fsmPageNoConnection, "None");
  v.page(gtkSensorDualNoConnectionCh2, fsmPageNoConnection, "None");
  v.show(fsmDualNoConnectionScreens, 0);
  v.show(fsmDualNoConnectionScreens, 1);
  v.show(fsmSingleSensorContainer, 0);
  traceChannels();
}

void CSensorDisplayFSM_setCW() { postToBoth(evSetCW); }
void CSensorDisplayFSM_setPulse() { postToBoth(evSetPulse); }
void CSensorDisplayFSM_showGraph() { postToBoth(evShowGraph); }
void CSensorDisplayFSM_hideGraph() { postToBoth(evHideGraph); }

void CSensorDisplayFSM_connect(int port) {
  const std::uint32_t channel = SensorInstance_GetLogicalChannel(port);
  // A port with no logical channel, or one outside the display table, is logged and ignored.
  if (channel == sensorLogicalNoChannel || channel >= NumberOfDisplays) {
    DIAGNOSTIC("DisplayFSM: Port %d has no assigned logical channel.", port);
    return;
  }
  if (!connectChannel(static_cast<int>(channel), port)) {
    DIAGNOSTIC("DisplayFSM: Failed to handle connect for port %d on channel %u. All FSM instances are already active.",
               port, channel);
    return;
  }
  traceChannels();
}

void CSensorDisplayFSM_disconnect(int port) {
  // The upper channel is tried first; the lower one only when upper does not hold the port.
  if (disconnectChannel(UpperDisplay, port) || disconnectChannel(LowerDisplay, port)) {
    traceChannels();
    return;
  }
  DIAGNOSTIC("DisplayFSM: Failed to handle disconnect. No FSM instance is active for port %d.", port);
}

void CSensorDisplayFSM_sensorError(int port) {
  for (CSensorDisplayFSM& fsm : sensorFSM) {
    // The error goes only to the first channel holding the port; sensorPort_None never matches.
    if (fsm.port == port && port != sensorPort_None) {
      post(fsm, evSensorError, port);
      return;
    }
  }
  DIAGNOSTIC("DisplayFSM: Failed to handle sensor error. No FSM instance is active for port %s (%d).",
             CSensorDisplayFSM_getSensorPortName(port), port);
}

void CSensorDisplayFSM_updateMeasurements(int port) {
  int channel = -1;
  // A port held by neither channel is ignored without a log line.
  if (port != sensorPort_None && sensorFSM[UpperDisplay].port == port) {
    channel = UpperDisplay;
  } else if (port != sensorPort_None && sensorFSM[LowerDisplay].port == port) {
    channel = LowerDisplay;
  } else {
    return;
  }
  if (channel >= NumberOfDisplays) {
    DIAGNOSTIC("DisplayFSM: display (%d) is out of range", channel);
    return;
  }
  CSensorDisplayFSM& fsm = sensorFSM[static_cast<std::size_t>(channel)];
  if (sensorPortHandler_getSensorStatus(port).status != isReady) {
    // A measuring channel whose sensor is restarting or resynchronising is
    // still updated: the view then shows that it has no fresh reading
    // instead of holding its last numbers. A channel still connecting keeps
    // its page.
    if (fsm.state == Measuring) post(fsm, evUpdateMeasurements, port);
    return;
  }
  // evSensorReady is posted on every ready reading: the first one moves a Connecting channel to
  // Measuring and the same call draws it. In Measuring, the graph handler returns false for
  // evSensorReady, so the event does nothing.
  post(fsm, evSensorReady, port);
  post(fsm, evUpdateMeasurements, port);
}

const char* CSensorDisplayFSM_getEventName(int event) {
  static constexpr const char* kNames[] = {
      "evSensorDetected", "evSensorDisconnect", "evSensorReady",        "evSensorError",    "evSetPulse",
      "evSetCW",          "evShowGraph",        "evHideGraph",          "evUpdateMeasurements",
      "evUseFullDisplay", "evUseHalfDisplay",   "evActivate",           "evDeactivate"};
  // Indexed by the event value; any value outside the table gives "Unknown event".
  return event >= 0 && event < static_cast<int>(std::size(kNames)) ? kNames[event] : "Unknown event";
}

const char* CSensorDisplayFSM_getStateName(int state) {
  static constexpr const char* kNames[] = {"NotConnected", "Connecting", "SensorError", "Measuring"};
  // Any value outside the four names gives "Unknown state".
  return state >= 0 && state < static_cast<int>(std::size(kNames)) ? kNames[state] : "Unknown state";
}

const char* CSensorDisplayFSM_getTypeSubStateName(int state) {
  return state == Pulse ? "Pulse" : state == CW ? "CW" : "Unknown substate";
}
const char* CSensorDisplayFSM_getGraphSubStateName(int state) {
  return state == ShowGraph ? "ShowGraph" : state == HideGraph ? "HideGraph" : "Unknown substate";
}
const char* CSensorDisplayFSM_getCountSubStateName(int state) {
  return state == SingleSensor ? "SingleSensor" : state == DualSensors ? "DualSensors" : "Unknown substate";
}

const char* CSensorDisplayFSM_getSensorPortName(int port) { return SensorPort_name(port); }

// A sensor counts as a pulse sensor purely by being on a USB port.
bool CSensorDisplayFSM_sensorIsPulseSensor(const CSensorDisplayFSM* fsm) { return SensorPort_isUsb(fsm->port); }
