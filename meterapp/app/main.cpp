// The meter application: start-up in the order the device needs, then the
// GTK main loop until the device is powered off.
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "app_callbacks.h"
#include "app_state.h"
#include "battery_monitor.h"
#include "channel_dialog.h"
#include "command_line.h"
#include "configuration.h"
#include "crash_log.h"
#include "current_monitors.h"
#include "display_fsm.h"
#include "display_update.h"
#include "graph.h"
#include "hw_monitors.h"
#include "i2c_lock.h"
#include "lan_services.h"
#include "lan_startup.h"
#include "legacy_serial.h"
#include "log_manager.h"
#include "main_window.h"
#include "meter_loops.h"
#include "meter_threads.h"
#include "platform.h"
#include "pulse_config_dialog.h"
#include "pulse_sensor_config.h"
#include "ranges.h"
#include "scpi_remote.h"
#include "vxi11_server.h"
#include "sensor_manager.h"
#include "sensor_port_handler.h"
#include "serial_config.h"
#include "serial_port.h"
#include "settings_menu.h"
#include "text_field.h"
#include "warning_dialog.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kStartMarker = DevicePath::kStartMarker;
constexpr const char* kRemotePort = DevicePath::kCommandPort;
constexpr const char* kSettingsFile = DevicePath::kSettingsFile;
constexpr const char* kPulseSensorFile = DevicePath::kPulseSensorFile;
constexpr const char* kDefaultApplicationDir = DevicePath::kDefaultApplicationDir;
constexpr const char* kBatteryWarning = "Warning: Battery is critically low.\r\nConnect AC to continue operating.";
constexpr int kDragThresholdPixels = 300;

// The marker's parent path is prepared before the touch command creates the marker or updates its
// time.
void markStarted() {
  Platform_prepareParent(kStartMarker);
  Platform_runCommand(std::string("touch ") + kStartMarker);
}

void initI2CDevices() {
  // This is the same bus lock the battery and polling threads take. If the monitor fails to
  // initialize, batteryPercent keeps the value it had.
  std::lock_guard guard(i2cMutex);
  logManager_printToLog(I2CTransactions, "**************** initI2CDevices ****************\n");
  if (initBatteryMonitor() < 0) {
    logManager_printToLog(I2CTransactions, "**************** Failed to initialize the battery monitor\n");
    return;
  }
  // The poll works on a local copy seeded with the shared percentage, and the copy is then stored
  // back.
  int percent = batteryPercent;
  pollBatteryPercent(&percent);
  batteryPercent = percent;
}

void enterApplicationDirectory() {
  std::array<char, 4096> exe{};
  // readlink does not terminate its output, so one byte is held back and only n bytes are used.
  // For "/a/b/meterapp" the directory becomes "/a/b".
  const ssize_t n = ::readlink(DevicePath::kOwnExecutable, exe.data(), exe.size() - 1);
  std::string dir = n > 0 ? std::string(exe.data(), static_cast<std::size_t>(n)) : std::string();
  const std::size_t slash = dir.rfind('/');
  dir = slash == std::string::npos ? std::string() : dir.substr(0, slash);
  // The default directory is used when readlink fails, when the path has no slash, or when the
  // executable sits directly under the root ("/meterapp" leaves an empty prefix).
  if (dir.empty()) dir = kDefaultApplicationDir;
  TextField_copy(application_dir, dir);
  // The resource paths under ./resources/ are relative to this directory, so if it cannot be
  // entered the process ends at once.
  if (::chdir(application_dir.data()) != 0) {
    std::fprintf(stderr, "Unable to change to application directory: %s\n", std::strerror(errno));
    std::fflush(nullptr);
    std::_Exit(-1);
  }
  DIAGNOSTIC("Application directory = %s\n", application_dir.data());
}

void initGtk(int* argc, char*** argv) {
  // This has to come before gtk_init_check, because it only affects displays opened after it.
  gdk_disable_multidevice();
  // Every screen is drawn with cairo; without this GDK probes GLX at start and
  // maps the GL driver (with a software renderer about 50 MB resident) for
  // nothing. A GDK_GL given from outside is kept.
  g_setenv("GDK_GL", "disable", FALSE);
  if (!gtk_init_check(argc, argv)) {
    DIAGNOSTIC("Cannot open the display\n");
    std::fprintf(stderr, "meterapp: cannot open the display\n");
    std::fflush(nullptr);
    std::_Exit(-1);
  }
  // The drag threshold is raised to 300 pixels, so touch movement shorter than that does not start
  // a drag.
  g_object_set(gtk_settings_get_default(), "gtk-dnd-drag-threshold", kDragThresholdPixels, nullptr);
}

// Handed to the settings menu as its guiReady hook. It reads the flag that the display thread
// sets.
bool guiReady() { return gtk_init_done.load(); }

// The settings panel stores its options through the application's actions,
// which also reset or redraw the graphs.
void createSettingsMenu() {
  AppSettingsMenuHooks hooks;
  hooks.guiReady = guiReady;
  hooks.setDisplayForward = settings_setDisplayForward;
  hooks.setDisplayReflected = settings_setDisplayReflected;
  hooks.setDisplayMatch = settings_setDisplayMatch;
  hooks.setMatchType = settings_setMatchType;
  hooks.setDisplayGraph = settings_setDisplayGraph;
  hooks.setGraphMode = settings_setGraphMode;
  hooks.setSensorPulseMode = settings_setSensorPulseMode;
  AppSettingsMenu_create(mainWindow, hooks);
}

// The pulse views open the pulse configuration dialog; the dialog prints
// with the display's range tables and flips the display's power unit.
void connectPulseViews() {
  PulseDisplayHooks views;
  views.unitsClicked = G_CALLBACK(callbackWattdBm);
  views.sensorInfoClicked = callbackSensorInfo;
  views.openPulseConfig = pulseConfigDialog_open;
  PulseDisplay_setHooks(views);
  PulseConfigRanges ranges;
  // Each lambda turns a value into a row of the display's range tables. The frequency and time
  // finders pick the row, and a power index above kTopRange is clamped to the top row.
  ranges.frequencyRow = [](float hertz) {
    const DISPLAY_RANGE_FORMAT& r = freqRangeFormats[findFreqRange(hertz, 0)];
    return PulseRangeRow{r.formatString, r.displayLabel, r.multiplier};
  };
  ranges.timeRow = [](float seconds) {
    const DISPLAY_RANGE_FORMAT& r = timeRangeFormats[findTimeRange(seconds, 0)];
    return PulseRangeRow{r.formatString, r.displayLabel, r.multiplier};
  };
  ranges.powerRow = [](std::uint32_t index) {
    const DISPLAY_RANGE_FORMAT& r = rangeFormats[std::min<std::uint32_t>(index, kTopRange)];
    return PulseRangeRow{r.formatString, r.displayLabel, r.multiplier};
  };
  ranges.findPowerRange = findNewRange;
  PulseConfig_setRanges(ranges);
  PulseConfigHooks dialog;
  // The dialog's unit toggle calls the button callback with null widget and data, so the same unit
  // switch runs from either place.
  dialog.toggleWattdBm = [] { callbackWattdBm(nullptr, nullptr); };
  pulseConfigDialog_setHooks(dialog);
}

void buildScreens() {
  SensorManager_Create();
  SensorManager_setChannelQuestion(ChannelDialog_question());
  CSensorDisplayFSM_setMeasurementListener(scpiUpdateMeasurement);
  loadBatteryImages();
  initColors();
  loadFonts();
  MainWindowHooks hooks;
  hooks.closeWindow = closeAppWindow;
  hooks.fillTopStrip = DisplayUpdate_placeBatteryIndicator;
  hooks.settingsClicked = G_CALLBACK(settingsCallback);
  // menuImage is read here, so loadBatteryImages must have run first; before that it would not
  // hold the picture.
  hooks.settingsPicture = menuImage;
  hooks.unitsClicked = G_CALLBACK(callbackWattdBm);
  hooks.sensorInfoClicked = G_CALLBACK(callbackSensorInfo);
  connectPulseViews();
  createGTKDisplays(hooks);
  checkModelForBattery();
  WarningDialog_create(&batteryWarningDialog, mainWindow, kBatteryWarning);
  createSettingsMenu();
  graphSettingsDialog_Create();
  pulseConfigDialog_Create(&gPulseConfigDlgP803, ModelP803);
  pulseConfigDialog_Create(&gPulseConfigDlgP804, ModelP804);
}

void startDisplayThread() {
  // Waits in 100 ms steps, with no time limit, until the display thread sets gtk_init_done.
  MeterThread_start("gtkThread", gtkThread);
  while (!gtk_init_done) std::this_thread::sleep_for(100ms);
}

void prepareChannels() {
  // Both channels start on the first single-channel display with no sensor port. Each gets a power
  // graph store created with that channel's averageCount.
  for (int channel = 0; channel < 2; ++channel) {
    auto& display = sensorDisplays[static_cast<std::size_t>(channel)];
    display.display = gtkSensorSingleChannel1;
    display.sensorPort = sensorPort_None;
    CGraphData_create(&display.graphDataPwr, configuration_getGraphSettings(channel).averageCount);
  }
}

void startSensorPorts() {
  // The pulse configuration file is set before any port handler is created, so every handler made
  // in the loop sees it.
  sensorPortHandler_setPulseConfigFile(kPulseSensorFile);
  for (int port = 0; port < kSensorPortCount; ++port) SensorPortHandler_Create(port);
}

void startPollingThreads() {
  MeterThread_start("focusThread", focusThread);
  MeterThread_start("batteryThread", batteryThread);
  MeterThread_start("graphUpdateThread", graphUpdateThread);
  MeterThread_start("hwPollingThread", hwPollingThread);
  MeterThread_start("softPowerSwitchPollingThread", softPowerSwitchPollingThread);
  MeterThread_start("debugPrintfThread", debugPrintfThread);
}

}  // namespace

int main(int argc, char** argv) {
  // Options first: "-v" and "-?" must not touch the device.
  if (const int status = CommandLine_parse(argc, argv); status != kCommandLineStart) return status;

  Platform_init();
  CrashLog_install();
  CrashLog_raiseStackLimit();
  // The start marker is written before logging exists, and the I2C devices and keep-on pin are set
  // up before the serial port and the settings are read.
  markStarted();
  LogManager_create();
  initI2CDevices();
  initGPIO();
  SerialPort_Open(Platform_path(kRemotePort).c_str());
  SerialConfig_registerWithSettingsFile();
  setConfigurationFile(kSettingsFile);
  readConfigFile();
  findINA219Devices();
  // Entered after the configuration is read and before GTK starts, because the screens built next
  // load their pictures from ./resources/.
  enterApplicationDirectory();
  initGtk(&argc, &argv);
  buildScreens();
  // The channels and sensor ports are prepared only after main has waited for the display thread.
  startDisplayThread();
  prepareChannels();
  startSensorPorts();
  startPollingThreads();
  startScpiParser();
  // The announcements and address lists name VXI-11 only while it runs.
  LanServices_setVxi11Running(Vxi11Server_start() == 0);
  SerialCommand_Start();
  // This comes after the VXI-11 state and the SCPI server are set up, because the announcement
  // reads the VXI-11 running flag and scpiTcpServer_port.
  LanStartup_start();

  // Blocks running the main loop until it is quit; the teardown below runs only after that.
  gtk_main();

  disableBatteryMonitor();
  Vxi11Server_stop();
  destroyScpiParser();
  // The other threads still run: end without static destruction under them.
  std::fflush(nullptr);
  std::_Exit(0);
}
