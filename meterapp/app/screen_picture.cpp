#include "screen_picture.h"

#include <gtk/gtk.h>
#include <png.h>
#include <zlib.h>

#include <bit>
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

void appendPng(png_structp writer, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(writer))->append(reinterpret_cast<const char*>(data), length);
}

void flushPng(png_structp) {}

// The screen is mostly flat colour and goes over a LAN: no row filters, run
// length coding at the fastest level encode it several times faster than
// the usual settings, for a picture of some 80 KB. Nothing with a destructor
// lives in this frame, since libpng reports errors by a long jump.
bool encodePng(const unsigned char* pixels, int stride, std::string& png) {
  png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (writer == nullptr) return false;
  png_infop info = png_create_info_struct(writer);
  if (info == nullptr || setjmp(png_jmpbuf(writer)) != 0) {
    png_destroy_write_struct(&writer, &info);
    return false;
  }
  png_set_write_fn(writer, &png, appendPng, flushPng);
  png_set_compression_level(writer, 1);
  png_set_compression_strategy(writer, Z_RLE);
  png_set_filter(writer, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_IHDR(writer, info, kScreenWidth, kScreenHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(writer, info);
  // Cairo's RGB24 pixel is a native 32-bit xRGB word: in memory B, G, R,
  // unused on a little-endian machine (the device's and ours), unused, R, G,
  // B on a big-endian one.
  if constexpr (std::endian::native == std::endian::little) {
    png_set_bgr(writer);
    png_set_filler(writer, 0, PNG_FILLER_AFTER);
  } else {
    png_set_filler(writer, 0, PNG_FILLER_BEFORE);
  }
  for (int y = 0; y < kScreenHeight; ++y) png_write_row(writer, pixels + static_cast<std::ptrdiff_t>(y) * stride);
  png_write_end(writer, info);
  png_destroy_write_struct(&writer, &info);
  return true;
}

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
  png.clear();
  if (!encodePng(pixels, cairo_image_surface_get_stride(surface.get()), png)) return false;
  lastPixels.assign(pixels, pixels + bytes);
  lastPng = png;
  return true;
}
