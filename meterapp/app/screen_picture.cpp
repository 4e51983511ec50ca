#include "screen_picture.h"

#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "main_window.h"

namespace {

constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;
constexpr auto kMainLoopLimit = std::chrono::seconds(1);

struct SurfaceDeleter {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// Shared by the asking thread and the main loop: a caller that gives up
// waiting leaves the picture to be freed by whoever lets go last.
struct PictureRequest {
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  Surface surface;
};

void originOf(GtkWidget* widget, int& x, int& y) {
  x = 0;
  y = 0;
  if (GdkWindow* window = gtk_widget_get_window(widget)) gdk_window_get_origin(window, &x, &y);
}

// The main window, then every other window shown over it (dialogs, the
// settings panel, the channel question) at its place, as the user sees them.
void drawScreen(cairo_t* cr) {
  int mainX = 0;
  int mainY = 0;
  originOf(mainWindow, mainX, mainY);
  gtk_widget_draw(mainWindow, cr);
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    auto* widget = static_cast<GtkWidget*>(item->data);
    if (widget == mainWindow || !gtk_widget_get_mapped(widget)) continue;
    int x = 0;
    int y = 0;
    originOf(widget, x, y);
    cairo_save(cr);
    cairo_translate(cr, x - mainX, y - mainY);
    gtk_widget_draw(widget, cr);
    cairo_restore(cr);
  }
  g_list_free(windows);
}

gboolean drawOnMainLoop(gpointer data) {
  auto& request = **static_cast<std::shared_ptr<PictureRequest>*>(data);
  Surface surface;
  if (mainWindow != nullptr && gtk_widget_get_realized(mainWindow)) {
    surface.reset(cairo_image_surface_create(CAIRO_FORMAT_RGB24, kScreenWidth, kScreenHeight));
    cairo_t* cr = cairo_create(surface.get());
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    drawScreen(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface.get());
  }
  std::lock_guard guard(request.lock);
  request.surface = std::move(surface);
  request.finished = true;
  request.done.notify_all();
  return G_SOURCE_REMOVE;
}

void releaseRequest(gpointer data) { delete static_cast<std::shared_ptr<PictureRequest>*>(data); }

}  // namespace

bool ScreenPicture_takePng(std::string& png) {
  auto request = std::make_shared<PictureRequest>();
  // The handle passed through GLib keeps the request alive until the main
  // loop has run (or dropped) the call.
  // Always queued to the main loop, never run here, even before the loop
  // has started.
  g_idle_add_full(G_PRIORITY_DEFAULT, drawOnMainLoop, new std::shared_ptr<PictureRequest>(request), releaseRequest);
  Surface surface;
  {
    std::unique_lock guard(request->lock);
    if (!request->done.wait_for(guard, kMainLoopLimit, [&] { return request->finished; })) return false;
    surface = std::move(request->surface);
  }
  if (!surface) return false;
  // A screen that has not changed since the last picture keeps its PNG:
  // comparing the pixels costs far less than encoding them again.
  static std::mutex lastLock;
  static std::vector<unsigned char> lastPixels;
  static std::string lastPng;
  const auto* pixels = cairo_image_surface_get_data(surface.get());
  const std::size_t bytes =
      static_cast<std::size_t>(cairo_image_surface_get_stride(surface.get())) * static_cast<std::size_t>(kScreenHeight);
  std::lock_guard last(lastLock);
  if (!lastPng.empty() && lastPixels.size() == bytes && std::memcmp(lastPixels.data(), pixels, bytes) == 0) {
    png = lastPng;
    return true;
  }
  // The fastest compression: the picture is mostly flat colour and goes
  // over a LAN; the time saved on encoding matters more than a few bytes.
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface.get(), 0, 0, kScreenWidth, kScreenHeight);
  if (pixbuf == nullptr) return false;
  gchar* buffer = nullptr;
  gsize size = 0;
  const gboolean saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, "compression", "1", nullptr);
  g_object_unref(pixbuf);
  if (saved) png.assign(buffer, size);
  g_free(buffer);
  if (saved) {
    lastPixels.assign(pixels, pixels + bytes);
    lastPng = png;
  }
  return saved == TRUE;
}
