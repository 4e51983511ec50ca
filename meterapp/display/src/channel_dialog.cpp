/*
 * Asks the user which logical channel a newly attached sensor port should use, in a modal window,
 * and passes the answer to the sensor manager. ChannelDialog_ask builds the window from a builder
 * file and stores it, its first-channel radio button and the port in one file-level record.
 * onOkClicked reads the radio button, closes the window and answers. Each ask or withdraw first
 * destroys any open window, so at most one question is on screen. ChannelDialog_question hands ask
 * and withdraw to the manager as its callbacks.
 */
#include "channel_dialog.h"

#include "log_manager.h"
#include "main_window.h"
#include "meter_style.h"

namespace {

constexpr const char* kDialogFile = "./resources/sensorSettingsDialog.ui";
// The one open question.
struct OpenDialog {
  GtkWidget* window = nullptr;
  GtkWidget* channel1 = nullptr;
  int port = sensorPort_None;
};
OpenDialog open;

void closeDialog() {
  if (open.window != nullptr) gtk_widget_destroy(open.window);
  // Resetting the whole record after destroying means later OK, withdraw or close calls find no
  // window and do nothing.
  open = OpenDialog{};
}

void onOkClicked(GtkButton*, gpointer) {
  if (open.window == nullptr) return;
  // The radio button is read and the port copied before closeDialog, which destroys the widgets
  // and resets open.port to sensorPort_None.
  const bool first = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(open.channel1));
  const int port = open.port;
  closeDialog();
  // Answering only after the record is cleared means a question opened from within the answer call
  // is not destroyed by this handler.
  SensorManager_answerChannelQuestion(port, first ? sensorLogicalChannel1 : sensorLogicalChannel2);
  logManager_printToLog(SensorMmngr, "ChannelDialog: port %d on channel %d\n", port, first ? 1 : 2);
}

// The question must be answered: the window cannot be closed without OK.
gboolean onDelete(GtkWidget*, GdkEvent*, gpointer) { return TRUE; }

GtkWidget* object(GtkBuilder* builder, const char* id) { return GTK_WIDGET(gtk_builder_get_object(builder, id)); }

void nameAfterId(GtkBuilder* builder, const char* id) {
  // Gives each object its builder id as its widget name, so name lookups and style rules can
  // address it; ids missing from the file are skipped.
  if (GObject* o = gtk_builder_get_object(builder, id)) gtk_widget_set_name(GTK_WIDGET(o), id);
}

}  // namespace

// Any other port value is logged and titled "Unknown Sensor".
const char* ChannelDialog_title(int port) {
  switch (port) {
    case sensorPort_Serial1:
      return "Precision CW Sensor on Serial1";
    case sensorPort_Serial2:
      return "Precision CW Sensor on Serial2";
    case sensorPort_USB1:
      return "Precision CW & Pulse Sensor on USB1";
    case sensorPort_USB2:
      return "Precision CW & Pulse Sensor on USB2";
    default:
      DIAGNOSTIC("Invalid Sensor Index (%d).\n", port);
      return "Unknown Sensor";
  }
}

void ChannelDialog_ask(int port) {
  // A question still open for another port is dropped here without being answered.
  closeDialog();
  GError* error = nullptr;
  GtkBuilder* builder = gtk_builder_new();
  // When the file cannot be loaded, the error and builder are released and the port is still given
  // channel 1.
  if (gtk_builder_add_from_file(builder, kDialogFile, &error) == 0) {
    DIAGNOSTIC("ChannelDialog: cannot load %s: %s\n", kDialogFile, error != nullptr ? error->message : "?");
    if (error != nullptr) g_error_free(error);
    g_object_unref(builder);
    // Without the dialog nobody can answer: the first channel.
    SensorManager_answerChannelQuestion(port, sensorLogicalChannel1);
    return;
  }
  for (const char* id : {"sensorSettingsDialog", "sensorSettingsDialogTitleStr", "sensorSettingsDialogRadioChan1",
                         "sensorSettingsDialogRadioChan2", "sensorSettingsDialogNoteStr", "sensorSettingsDialog_ok"}) {
    nameAfterId(builder, id);
  }
  open.window = object(builder, "sensorSettingsDialog");
  open.channel1 = object(builder, "sensorSettingsDialogRadioChan1");
  open.port = port;
  gtk_label_set_text(GTK_LABEL(object(builder, "sensorSettingsDialogTitleStr")), ChannelDialog_title(port));
  gtk_window_set_title(GTK_WINDOW(open.window), ChannelDialog_title(port));
  g_signal_connect(object(builder, "sensorSettingsDialog_ok"), "clicked", G_CALLBACK(onOkClicked), nullptr);
  g_signal_connect(open.window, "delete-event", G_CALLBACK(onDelete), nullptr);
  g_object_unref(builder);  // the toplevel window keeps itself alive
  MeterStyle_install();
  // The window sits over the main window when one exists, stays above others and is modal, so
  // input goes to it until OK is clicked.
  if (mainWindow != nullptr) gtk_window_set_transient_for(GTK_WINDOW(open.window), GTK_WINDOW(mainWindow));
  gtk_window_set_keep_above(GTK_WINDOW(open.window), TRUE);
  gtk_window_set_modal(GTK_WINDOW(open.window), TRUE);
  gtk_widget_show_all(open.window);
  DIAGNOSTIC("ChannelDialog: asking for the channel of port %d\n", port);
}

void ChannelDialog_withdraw() {
  // Does nothing when no question is open; otherwise closes the window without answering.
  if (open.window == nullptr) return;
  DIAGNOSTIC("ChannelDialog: port %d went away, question withdrawn\n", open.port);
  closeDialog();
}

GtkWidget* ChannelDialog_window() { return open.window; }

// The ask callback comes first and the withdraw callback second in the returned pair.
SensorManager_ChannelQuestion ChannelDialog_question() { return {ChannelDialog_ask, ChannelDialog_withdraw}; }
