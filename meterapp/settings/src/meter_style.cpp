/*
 * Installs one CSS style sheet for the default GDK screen and offers two helpers that set and read
 * a widget's accessible name through ATK. The sheet styles the window named mainWindowR9050 by its
 * id, and styles every other toplevel through the ".background:not(...)" selectors, with a few
 * rules keyed on dialog and widget ids. MeterStyle_install may be called from any view or dialog
 * as often as it likes: a data slot on the screen records the loaded provider, so the sheet is
 * parsed and added at most once per screen. Its return value tells a caller whether the sheet was
 * just added (1), was already there (0) or could not be installed (-1).
 */
#include "meter_style.h"

#include "log_manager.h"

// Colours by the screen's colour table: black ground, amber #ffd766 for what
// can be touched, white values, light grey #adacac labels, dark grey #5a5858
// for what cannot be touched now. Sizes: Monospace 15pt in dialogs (the top
// strip's battery text is 12pt), 48 pixels at least for every touch target.
//
// The main window keeps its own rules (its views set their colours per
// widget); every other toplevel (dialogs, the settings panel, the menus of
// combo boxes) takes the dialog rules through ".background:not(#mainWindowR9050)".
const char* const css_meterStyle = R"css(
check, radio { min-width: 32px; min-height: 32px; }
.combo, .popup { font-size: 24px; }

window#mainWindowR9050 { background-color: black; }
window#mainWindowR9050 grid { background-color: black; }
window#mainWindowR9050 button {
  background-color: black; background-image: none; border: none; box-shadow: none; outline: none; }
window#mainWindowR9050 entry { color: yellow; background-color: black; }
window#mainWindowR9050 label { color: white; background-color: black; }

.background:not(#mainWindowR9050) {
  background-color: black; background-image: none; color: #adacac;
  font-family: Monospace; font-size: 15pt;
  border: 2px solid #5a5858; }
.background:not(#mainWindowR9050) grid,
.background:not(#mainWindowR9050) buttonbox,
.background:not(#mainWindowR9050) viewport,
.background:not(#mainWindowR9050) scrolledwindow,
.background:not(#mainWindowR9050) frame,
.background:not(#mainWindowR9050) stack,
.background:not(#mainWindowR9050) notebook {
  background-color: black; background-image: none; }
/* Boxes stay transparent: a message box's content box covers the window's
   frame, and would hide it under a painted ground. */
.background:not(#mainWindowR9050) label {
  color: #adacac; font-family: Monospace; font-size: 15pt; }
.background:not(#mainWindowR9050) label.value { color: white; }
.background:not(#mainWindowR9050) label.heading { color: white; font-weight: bold; }
.background:not(#mainWindowR9050) label:disabled { color: #5a5858; }

.background:not(#mainWindowR9050) button {
  background-color: black; background-image: none; box-shadow: none; text-shadow: none; -gtk-icon-shadow: none;
  color: #ffd766; border: 2px solid #ffd766; border-radius: 6px;
  min-width: 44px; min-height: 44px; padding: 0 8px; outline-color: #ffd766; }
.background:not(#mainWindowR9050) button label { color: #ffd766; font-family: Monospace; font-size: 15pt; }
.background:not(#mainWindowR9050) button:hover { background-color: #262626; }
.background:not(#mainWindowR9050) button:active,
.background:not(#mainWindowR9050) button:checked { background-color: #5c4d25; }
.background:not(#mainWindowR9050) button:disabled { border-color: #5a5858; color: #5a5858; }
.background:not(#mainWindowR9050) button:disabled label { color: #5a5858; }
.background:not(#mainWindowR9050) button.flat { border-color: transparent; }
.background:not(#mainWindowR9050) button image { color: #ffd766; -gtk-icon-style: symbolic; }

.background:not(#mainWindowR9050) checkbutton,
.background:not(#mainWindowR9050) radiobutton {
  min-height: 48px; padding: 0 4px; color: #ffd766; background-color: transparent; }
.background:not(#mainWindowR9050) checkbutton label,
.background:not(#mainWindowR9050) radiobutton label { color: #ffd766; }
.background:not(#mainWindowR9050) checkbutton:disabled label,
.background:not(#mainWindowR9050) radiobutton:disabled label { color: #5a5858; }
.background:not(#mainWindowR9050) check,
.background:not(#mainWindowR9050) radio {
  min-width: 32px; min-height: 32px; margin: 0 10px 0 0;
  background-color: black; background-image: none; box-shadow: none;
  border: 2px solid #ffd766; color: black; }
.background:not(#mainWindowR9050) check { border-radius: 4px; }
.background:not(#mainWindowR9050) radio { border-radius: 50%; }
.background:not(#mainWindowR9050) check:checked,
.background:not(#mainWindowR9050) radio:checked { background-color: #ffd766; }
.background:not(#mainWindowR9050) check:disabled,
.background:not(#mainWindowR9050) radio:disabled { border-color: #5a5858; }
.background:not(#mainWindowR9050) check:checked:disabled,
.background:not(#mainWindowR9050) radio:checked:disabled { background-color: #5a5858; }

.background:not(#mainWindowR9050) entry {
  color: yellow; background-color: #1c1c1c; background-image: none; box-shadow: none;
  border: 1px solid #5a5858; border-radius: 4px; caret-color: yellow;
  font-family: Monospace; font-size: 15pt; min-height: 46px; }
.background:not(#mainWindowR9050) entry:focus { border-color: #ffd766; }
.background:not(#mainWindowR9050) entry selection,
.background:not(#mainWindowR9050) textview text selection { background-color: #ffd766; color: black; }
.background:not(#mainWindowR9050) textview,
.background:not(#mainWindowR9050) textview text {
  background-color: black; color: white; font-family: Monospace; font-size: 12pt; }
.background:not(#mainWindowR9050) scrollbar { background-color: black; border: none; }
.background:not(#mainWindowR9050) scrollbar slider {
  background-color: #ffd766; min-width: 16px; min-height: 48px; border: none; }

.background:not(#mainWindowR9050) combobox button { min-height: 44px; }
.background:not(#mainWindowR9050) combobox arrow { color: #ffd766; min-width: 24px; min-height: 24px; }
menu, .menu, .context-menu { background-color: black; border: 2px solid #5a5858; }
menu menuitem { min-height: 48px; padding: 0 16px; color: #ffd766; background-color: black; }
menu menuitem label { color: #ffd766; font-family: Monospace; font-size: 15pt; }
menu menuitem:hover { background-color: #5c4d25; }
menu menuitem:disabled label { color: #5a5858; }
menu arrow { color: #ffd766; }

.background#warningDialog label, .background#errorDialog label { color: white; font-size: 16pt; }
/* Room around the text and button of a message box. */
.background:not(#mainWindowR9050) box.message { padding: 12px; }

#pulseConfigDialog #pulseConfigTitle { color: #ffd766; font-size: 20pt; }
#pulseConfigDialog #pulseConfigActive { border-color: white; }
#pulseConfigDialog #pulseConfigActive label { color: #ffd766; font-weight: bold; }
#pulseConfigDialog #pulseConfigKey { background-color: silver; border-color: silver; }
#pulseConfigDialog #pulseConfigKey label { color: black; font-size: 18pt; }
#pulseConfigDialog #pulseConfigKey:active { background-color: #ffd766; }
#pulseConfigDialog #triggeredGate { color: #e8e8e8; }
)css";

// Callers can run this before building each window without tracking whether someone else already
// did, because the check of the screen's data slot makes every call after the first successful one
// a no-op returning 0.
int MeterStyle_install() {
  GdkScreen* screen = gdk_screen_get_default();
  // With no default screen there is nothing to attach the sheet to; nothing is stored, so a later
  // call can still install it once a screen exists.
  if (screen == nullptr) return -1;
  // The screen itself remembers that it has the sheet: one provider per
  // screen however often the views and dialogs ask for it.
  static const char* const kInstalledKey = "r9050-meter-style";
  // The slot holds the provider pointer itself and is set only after a successful parse and add,
  // so a non-null value proves the sheet is live; after a parse failure the slot stays empty and
  // the next call tries again.
  if (g_object_get_data(G_OBJECT(screen), kInstalledKey) != nullptr) return 0;
  // This reference belongs to this function until it is handed to the screen's data slot below, or
  // dropped on failure.
  GtkCssProvider* provider = gtk_css_provider_new();
  GError* error = nullptr;
  // A length of -1 tells GTK that the sheet is a NUL-terminated string; a zero result means it was
  // rejected and the error is filled in.
  if (gtk_css_provider_load_from_data(provider, css_meterStyle, -1, &error) == 0) {
    // The message falls back to "?" so the log line is still printed when no error object was set.
    DIAGNOSTIC("The meter's style sheet does not parse: %s\n", error != nullptr ? error->message : "?");
    g_clear_error(&error);
    // The rejected provider was never added to the screen, so dropping the only reference leaves
    // nothing half-installed.
    g_object_unref(provider);
    return -1;
  }
  // From here on the rules apply to every widget on this screen, including dialogs and combo menus
  // created later, ranked against other providers by kMeterStylePriority.
  gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider), kMeterStylePriority);
  // The screen keeps the provider (and a reference to it) for its life.
  g_object_set_data_full(G_OBJECT(screen), kInstalledKey, provider, g_object_unref);
  // A fresh install returns 1, which sets it apart from the 0 that repeat calls return.
  return 1;
}

// A null widget or name does nothing, and a widget without an accessible object keeps its old
// name, so callers need no checks of their own.
void MeterStyle_nameControl(GtkWidget* widget, const char* name) {
  if (widget == nullptr || name == nullptr) return;
  AtkObject* accessible = gtk_widget_get_accessible(widget);
  if (accessible != nullptr) atk_object_set_name(accessible, name);
}

// Never returns null: the result is the empty string when the widget, its accessible object or its
// name is missing, so callers can compare or print it directly.
const char* MeterStyle_controlName(GtkWidget* widget) {
  if (widget == nullptr) return "";
  AtkObject* accessible = gtk_widget_get_accessible(widget);
  const char* name = accessible != nullptr ? atk_object_get_name(accessible) : nullptr;
  // An accessible object that exists but has no name set also yields the empty string, so an
  // unnamed control and a missing one look the same.
  return name != nullptr ? name : "";
}
