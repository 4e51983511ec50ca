// The display pieces that need a real GTK: run on a (virtual) display.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <string>

#include "app_callbacks.h"
#include "app_state.h"
#include "battery_monitor.h"
#include "display_fsm.h"
#include "display_update.h"
#include "main_window.h"
#include "meter_style.h"
#include "text_field.h"

namespace {

// Depth-first search by the name a widget was given in its builder description, trying each child
// in order and stopping at the first match. Returns nullptr when nothing in the subtree matches.
// Only the list from gtk_container_get_children is freed, not the widgets in it.
GtkWidget* findById(GtkWidget* widget, const char* id) {
  if (GTK_IS_BUILDABLE(widget)) {
    const char* name = gtk_buildable_get_name(GTK_BUILDABLE(widget));
    if (name != nullptr && std::string(name) == id) return widget;
  }
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  for (GList* c = children; c != nullptr && found == nullptr; c = c->next) found = findById(GTK_WIDGET(c->data), id);
  g_list_free(children);
  return found;
}

// Walks every toplevel window and keeps the last one whose title matches, or nullptr if none does.
// This lets a test check both that a dialog has opened and that it has gone after being closed.
GtkWidget* findToplevel(const char* title) {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* w = windows; w != nullptr; w = w->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(w->data));
    if (t != nullptr && std::string(t) == title) found = GTK_WIDGET(w->data);
  }
  g_list_free(windows);
  return found;
}

// Yields "<missing>" when the id is absent or names something that is not a label. A failed lookup
// then shows up as a readable mismatch in EXPECT_EQ instead of a null dereference.
std::string labelText(GtkWidget* dialog, const char* id) {
  GtkWidget* label = findById(dialog, id);
  return label != nullptr && GTK_IS_LABEL(label) ? gtk_label_get_text(GTK_LABEL(label)) : "<missing>";
}

// Runs only the events already queued, without blocking. Shows, clicks and destroys scheduled by
// the code under test take effect before the checks that follow.
void drainMainLoop() {
  while (gtk_events_pending()) gtk_main_iteration();
}

class DisplayGuiTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so every test shares the one set of displays built here. Tests
  // that change shared state put it back at the end. gtk_init_check returns false when there is no
  // display, where gtk_init would abort.
  static void SetUpTestSuite() {
    displayAvailable = gtk_init_check(nullptr, nullptr);
    if (!displayAvailable) return;
    // The resources are looked up relative to the working directory.
    ASSERT_EQ(::chdir(R9050_SOURCE_DIR), 0);
    loadBatteryImages();
    // The main window gets the close callback and the function that places the battery indicator
    // in its top strip.
    MainWindowHooks hooks;
    hooks.closeWindow = closeAppWindow;
    hooks.fillTopStrip = DisplayUpdate_placeBatteryIndicator;
    createGTKDisplays(hooks);
  }
  void SetUp() override {
    // Each test is skipped, not failed, when the suite could not open a display.
    if (!displayAvailable) GTEST_SKIP() << "needs a display (run under xvfb-run -a)";
  }
  static bool displayAvailable;
};
bool DisplayGuiTest::displayAvailable = false;

TEST_F(DisplayGuiTest, SensorInfoDialogShowsTheChannelsSensor) {
  {
    // The sensor identity is filled in while holding the Serial2 port mutex. Channel 1's display
    // is then pointed at that port below.
    std::lock_guard guard(sensorPortInfoMutex[sensorPort_Serial2]);
    auto& handler = sensorSerialHandlerData[1];
    TextField_copy(handler.sensorIdentity.sensorModel, "C602A100");
    TextField_copy(handler.sensorIdentity.sensorFirmwareRevision, "1.07");
    // The first value is shown as the minimum and the second as the maximum, each with two
    // decimals: 0.0125 gives "0.01 W" and 250 gives "250.00 W".
    handler.sensorIdentity.sensorPower = {0.0125F, 250.0F};
    TextField_copy(handler.serialNumber, "12345678");
  }
  sensorDisplays[1].sensorPort = sensorPort_Serial2;
  // The channel number travels as pointer-sized callback data, so it goes through GINT_TO_POINTER.
  callbackSensorInfo(nullptr, GINT_TO_POINTER(1));
  drainMainLoop();
  GtkWidget* dialog = findToplevel("Sensor Information");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(labelText(dialog, "sensorInfoModel"), "C602A100");
  EXPECT_EQ(labelText(dialog, "sensorInfoFirmware"), "1.07");
  EXPECT_EQ(labelText(dialog, "sensorInfoSerial"), "12345678");
  EXPECT_EQ(labelText(dialog, "sensorInfoMaxPower"), "250.00 W");
  EXPECT_EQ(labelText(dialog, "sensorInfoMinPower"), "0.01 W");

  GtkWidget* ok = findById(dialog, "sensorInfoDialogOk");
  ASSERT_NE(ok, nullptr);
  gtk_button_clicked(GTK_BUTTON(ok));
  drainMainLoop();
  EXPECT_EQ(findToplevel("Sensor Information"), nullptr);
  // Puts channel 1 and the Serial2 sensor information back to their empty state so that later
  // tests start clean.
  sensorDisplays[1].sensorPort = sensorPort_None;
  sensorPortHandler_resetSensorInformation(sensorPort_Serial2);
}

TEST_F(DisplayGuiTest, SensorInfoIgnoresAChannelOutOfRange) {
  // Channel 5 is outside the channels the callback accepts, so no dialog is opened.
  callbackSensorInfo(nullptr, GINT_TO_POINTER(5));
  drainMainLoop();
  EXPECT_EQ(findToplevel("Sensor Information"), nullptr);
}

TEST_F(DisplayGuiTest, DisplayPassShowsExactlyOneBatteryPicture) {
  DisplayUpdate_pass();
  drainMainLoop();
  // A meter with a battery model whose battery has not been detected
  // (nothing polled it here): the "battery not present" picture alone.
  ASSERT_TRUE(modelHasBattery());
  // Nothing has polled the battery in this process, so it still counts as not present.
  ASSERT_FALSE(batteryPresent);
  for (int i = 0; i < batteryPictureCount; ++i) {
    SCOPED_TRACE(i);
    ASSERT_NE(batteryImages[static_cast<std::size_t>(i)], nullptr);
    // Each picture must be visible only if it is the not-present one; comparing with FALSE turns
    // the gboolean into a bool.
    EXPECT_EQ(gtk_widget_get_visible(batteryImages[static_cast<std::size_t>(i)]) != FALSE, i == batteryPictureNotPresent);
  }
  EXPECT_FALSE(gtk_widget_get_visible(batteryPercentLabel));
  EXPECT_TRUE(gtk_init_done.load());
  // The picture says in words what it shows.
  EXPECT_STREQ(MeterStyle_controlName(batteryImages[batteryPictureNotPresent]), "No battery");
}

TEST_F(DisplayGuiTest, FocusCheckTakesTheFocusFromTheMainWindow) {
  ASSERT_NE(mainWindow, nullptr);
  // The button is added to the fixed container that is the main window's child, at a spot clear of
  // the other widgets.
  GtkWidget* box = gtk_bin_get_child(GTK_BIN(mainWindow));
  GtkWidget* button = gtk_button_new_with_label("focus me");
  gtk_fixed_put(GTK_FIXED(box), button, 300, 300);
  gtk_widget_show(button);
  gtk_window_set_focus(GTK_WINDOW(mainWindow), button);
  ASSERT_EQ(gtk_window_get_focus(GTK_WINDOW(mainWindow)), button);
  // The first check finds a focused widget, clears the focus and returns true. The second finds
  // nothing focused and returns false. The temporary button is destroyed afterwards.
  EXPECT_TRUE(DisplayUpdate_focusCheck());
  EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(mainWindow)), nullptr);
  EXPECT_FALSE(DisplayUpdate_focusCheck());
  gtk_widget_destroy(button);
}

}  // namespace
