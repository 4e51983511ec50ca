// The meter's one style sheet: the main window and every dialog and panel in
// the look of the measurement screen (black ground, amber for what a finger
// can touch, white values, light grey labels, Monospace at least the size of
// the top strip's text, touch targets of at least 48 x 48 pixels). It is
// registered once for the screen; dialogs carry no style of their own, only
// widget names and the style classes "value" (a value shown, white),
// "heading" (a group title) and "message" (the content box of a message
// box). Main loop only.
#pragma once

#include <gtk/gtk.h>

// The text of the sheet (GTK CSS).
extern const char* const css_meterStyle;

// Priority of the sheet: that of the application's own styles, so that the
// per-widget colours of the measurement views still win over it.
constexpr guint kMeterStylePriority = GTK_STYLE_PROVIDER_PRIORITY_APPLICATION;

// Colours of the sheet, as red, green, blue 0..255 (the colour table of the
// screen: amber is the clickable text colour, the grey the label colour).
struct MeterStyleColour {
  int red;
  int green;
  int blue;
};
constexpr MeterStyleColour kMeterStyleBackground{0, 0, 0};
constexpr MeterStyleColour kMeterStyleClickable{255, 215, 102};
constexpr MeterStyleColour kMeterStyleValue{255, 255, 255};
constexpr MeterStyleColour kMeterStyleLabel{173, 172, 172};
// The smallest width and height of anything a finger touches, in pixels.
constexpr int kMeterStyleTouchSize = 48;

// Registers the sheet for the default screen; again for the same screen does
// nothing. 1 registered now, 0 already registered, -1 no screen (no display)
// or the sheet did not parse (logged).
int MeterStyle_install();

// Gives a control without a text label the name a screen reader, a remote
// test or a user's tool reads ("Settings", "Range up", ...), as its accessible
// name. (No tooltip: on a touch panel the pointer rests where the finger left
// it, and a tooltip would pop up over the screen after every touch.) Null
// widget or name: nothing.
void MeterStyle_nameControl(GtkWidget* widget, const char* name);
// The accessible name of a widget ("" when it has none).
const char* MeterStyle_controlName(GtkWidget* widget);
