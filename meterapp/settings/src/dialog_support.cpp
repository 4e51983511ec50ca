/*
 * Holds the helpers that every settings dialog goes through: loading a definition from the
 * resources directory, fetching its widgets, making the panel's picture buttons, presenting a
 * dialog over the main window and setting a status label. Loading installs the meter's style sheet
 * first, so a dialog is styled even when it is the first thing built.
 */
#include "dialog_support.h"

#include <string>

#include "meter_style.h"
#include "settings_menu.h"

namespace {

constexpr const char* kResources = "./resources/";
// 88 pixels square, above the 48-pixel touch size of the style sheet.
constexpr int kPictureButtonSize = 88;

}  // namespace

GtkBuilder* DialogSupport_load(const char* file) {
  // After the first call the install does nothing, so later loads pay nothing for it.
  MeterStyle_install();
  const std::string path = std::string(kResources) + file;
  GtkBuilder* builder = gtk_builder_new();
  GError* error = nullptr;
  if (gtk_builder_add_from_file(builder, path.c_str(), &error) == 0) {
    DIAGNOSTIC("Cannot read %s: %s\n", path.c_str(), error != nullptr ? error->message : "");
    // On failure the error is freed and the builder released; the caller gets null and has nothing
    // to free.
    g_clear_error(&error);
    g_object_unref(builder);
    return nullptr;
  }
  return builder;
}

GtkWidget* DialogSupport_widget(GtkBuilder* builder, const char* id) {
  GObject* object = gtk_builder_get_object(builder, id);
  // A text buffer or any other object that is not a widget counts as missing here. Callers fetch
  // those with gtk_builder_get_object.
  if (object == nullptr || !GTK_IS_WIDGET(object)) {
    DIAGNOSTIC("Dialog object %s missing\n", id);
    return nullptr;
  }
  return GTK_WIDGET(object);
}

GtkWidget* DialogSupport_pictureButton(const char* picture, const char* name, const char* spokenName,
                                       GCallback clicked) {
  const std::string path = std::string(kResources) + picture;
  GtkWidget* button = gtk_button_new();
  GtkWidget* image = gtk_image_new_from_file(path.c_str());
  gtk_button_set_image(GTK_BUTTON(button), image);
  gtk_button_set_always_show_image(GTK_BUTTON(button), TRUE);
  gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
  gtk_widget_set_name(button, name);
  MeterStyle_nameControl(button, spokenName);
  gtk_widget_set_size_request(button, kPictureButtonSize, kPictureButtonSize);
  // The button never takes keyboard focus.
  gtk_widget_set_can_focus(button, FALSE);
  g_signal_connect(button, "clicked", clicked, nullptr);
  return button;
}

void DialogSupport_present(GtkWidget* dialog) {
  GtkWidget* parent = AppSettingsMenu_parentWindow();
  // Without a main window, or when the parent is not a window, the dialog is still shown, just not
  // tied to one.
  if (parent != nullptr && GTK_IS_WINDOW(parent)) gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(parent));
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_widget_show_all(dialog);
}

void DialogSupport_setStatus(GtkWidget* label, const char* text) {
  if (label == nullptr) return;
  gtk_label_set_text(GTK_LABEL(label), text);
  // text must not be null. An empty text hides the label, and any other text shows it.
  gtk_widget_set_visible(label, text[0] != '\0');
}
