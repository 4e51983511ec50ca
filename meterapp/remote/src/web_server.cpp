// The web server over libmicrohttpd. The library runs its own small pool of
// threads with epoll; every answer is worked out in the request's callback
// from copies of the meter's records. The screen picture is taken by a
// thread of its own, about once a second while clients ask for it, so that
// any number of clients costs one picture a second and no request waits for
// the GTK main loop, except the first after a pause, which waits (bounded)
// for a fresh picture.
#include "web_server.h"

#include <microhttpd.h>

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "lan_services.h"
#include "system_log.h"
#include "web_content.h"

namespace {

constexpr unsigned kThreads = 2;
constexpr unsigned kConnectionLimit = 250;        // well below the process's descriptor limit
constexpr unsigned kIdleTimeoutS = 10;            // a client that sends nothing for this long is dropped
constexpr std::size_t kConnectionMemory = 16384;  // bounds a request's head; larger ones are refused
using Clock = std::chrono::steady_clock;
constexpr auto kPictureEvery = std::chrono::milliseconds(1000);   // while clients ask
constexpr auto kPictureDemand = std::chrono::milliseconds(2500);  // how long a request keeps them coming
constexpr auto kPictureTooOld = std::chrono::milliseconds(1500);  // a request waits for a newer one
constexpr auto kPictureWait = std::chrono::milliseconds(1500);

struct Answer {
  unsigned status = MHD_HTTP_OK;
  const char* contentType = "text/plain; charset=utf-8";
  std::string body;
  std::shared_ptr<const std::string> shared;  // a body shared with others (the screen picture), else `body`
  bool allowHeader = false;
};

struct WebServer {
  std::mutex lock;  // daemon and port
  MHD_Daemon* daemon = nullptr;
  std::uint16_t port = 0;
  // The last screen picture and its taker.
  std::mutex pictureLock;
  std::condition_variable pictureChanged;
  std::shared_ptr<const std::string> picture;  // shared with the answers being sent
  Clock::time_point pictureTime{};
  Clock::time_point lastAsked{};
  bool pictureWanted = false;
  std::uint64_t pictureAttempts = 0;
  std::jthread taker;
};

WebServer& server() {
  static WebServer s;
  return s;
}

Answer text(unsigned status, const char* body) {
  Answer a;
  a.status = status;
  a.body = body;
  return a;
}

LanAddresses addressesOf(const WebNetwork& network) {
  return LanServices_addresses(network.address.empty() ? network.hostname : network.address);
}

// Takes a picture about once a second while clients have asked within
// kPictureDemand, and at once when a request finds the last one too old.
void takePictures(std::stop_token stop, WebServer& s, WebScreenPicture take) {
  std::stop_callback wake(stop, [&s] {
    std::lock_guard g(s.pictureLock);
    s.pictureChanged.notify_all();
  });
  std::unique_lock guard(s.pictureLock);
  while (!stop.stop_requested()) {
    const auto now = Clock::now();
    const bool demand = now - s.lastAsked < kPictureDemand;
    if (!s.pictureWanted && !(demand && now - s.pictureTime >= kPictureEvery)) {
      if (demand) {
        s.pictureChanged.wait_until(guard, s.pictureTime + kPictureEvery);
      } else {
        s.pictureChanged.wait(guard);
      }
      continue;
    }
    s.pictureWanted = false;
    guard.unlock();
    std::string png;
    const bool taken = take(png);
    guard.lock();
    ++s.pictureAttempts;
    if (taken) {
      s.picture = std::make_shared<const std::string>(std::move(png));
      s.pictureTime = Clock::now();
      // A request that came while the picture was being taken waits for this
      // one: it must not make the thread take another at once.
      s.pictureWanted = false;
    }
    s.pictureChanged.notify_all();
  }
}

Answer screenPicture(WebServer& s) {
  std::shared_ptr<const std::string> picture;
  {
    std::unique_lock guard(s.pictureLock);
    if (!s.taker.joinable()) return text(MHD_HTTP_SERVICE_UNAVAILABLE, "No screen\n");
    const auto now = Clock::now();
    s.lastAsked = now;
    if (!s.picture || now - s.pictureTime >= kPictureTooOld) {
      s.pictureWanted = true;
      s.pictureChanged.notify_all();
      const std::uint64_t attempts = s.pictureAttempts;
      s.pictureChanged.wait_for(guard, kPictureWait, [&] { return s.pictureAttempts != attempts; });
      if (!s.picture || Clock::now() - s.pictureTime >= kPictureTooOld) {
        return text(MHD_HTTP_SERVICE_UNAVAILABLE, "The screen is busy; try again\n");
      }
    }
    picture = s.picture;
  }
  Answer a;
  a.contentType = "image/png";
  a.shared = std::move(picture);
  return a;
}

Answer answerFor(WebServer& s, std::string_view url) {
  if (url == "/") {
    const WebNetwork network = WebContent_networkOfMeter();
    Answer a;
    a.contentType = "text/html; charset=utf-8";
    a.body = WebContent_welcomePage(WebContent_meter(), network, addressesOf(network));
    return a;
  }
  if (url == "/lxi/identification") {
    const WebNetwork network = WebContent_networkOfMeter();
    Answer a;
    a.contentType = "text/xml; charset=utf-8";
    a.body = WebContent_identificationXml(WebContent_meter(), network, addressesOf(network));
    return a;
  }
  if (url == "/api/readings") {
    Answer a;
    a.contentType = "application/json";
    a.body = WebContent_readingsJson(WebContent_meter(), WebContent_takeSnapshot());
    return a;
  }
  if (url == "/screen.png") return screenPicture(s);
  return text(MHD_HTTP_NOT_FOUND, "Not found\n");
}

MHD_Result send(MHD_Connection* connection, const Answer& a) {
  const std::string& body = a.shared ? *a.shared : a.body;
  MHD_Response* response =
      MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, a.contentType);
  MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
  MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
  if (a.allowHeader) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
  const MHD_Result result = MHD_queue_response(connection, a.status, response);
  MHD_destroy_response(response);
  return result;
}

// One call per request, as soon as its head is in: the server reads no
// bodies, so every answer is queued at once and a body that follows is
// never read (the library then closes the connection).
MHD_Result onRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                     const char* /*version*/, const char* /*upload_data*/, std::size_t* /*upload_size*/,
                     void** /*request*/) {
  auto& s = *static_cast<WebServer*>(cls);
  const std::string_view m(method);
  if (m != MHD_HTTP_METHOD_GET && m != MHD_HTTP_METHOD_HEAD) {
    Answer a = text(MHD_HTTP_METHOD_NOT_ALLOWED, "Read-only: only GET and HEAD\n");
    a.allowHeader = true;
    return send(connection, a);
  }
  if (MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH) != nullptr ||
      MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING) != nullptr) {
    return send(connection, text(MHD_HTTP_BAD_REQUEST, "A request with a body is not taken\n"));
  }
  return send(connection, answerFor(s, url != nullptr ? url : ""));
}

void logFromLibrary(void* /*cls*/, const char* format, va_list args) {
  std::array<char, 256> line{};
  std::vsnprintf(line.data(), line.size(), format, args);
  DIAGNOSTIC("web server: %s", line.data());
}

}  // namespace

int WebServer_start(std::uint16_t port, const WebServerHooks& hooks) {
  WebServer_stop();
  auto& s = server();
  std::lock_guard guard(s.lock);
  // Strict HTTP: a request the standard calls malformed (no Host in
  // HTTP/1.1, blanks in header names, ...) is answered 400, not guessed at.
  const unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ERROR_LOG;
  s.daemon =
      MHD_start_daemon(flags, port, nullptr, nullptr, &onRequest, &s, MHD_OPTION_EXTERNAL_LOGGER, &logFromLibrary,
                       nullptr, MHD_OPTION_THREAD_POOL_SIZE, kThreads, MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit,
                       MHD_OPTION_CONNECTION_TIMEOUT, kIdleTimeoutS, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
                       kConnectionMemory, MHD_OPTION_STRICT_FOR_CLIENT, 1, MHD_OPTION_END);
  if (s.daemon == nullptr) {
    DIAGNOSTIC("web server: cannot listen on port %u\n", static_cast<unsigned>(port));
    USER_WARNING("Web server is not enabled (port %u is not available).\n", static_cast<unsigned>(port));
    return -1;
  }
  if (hooks.screenPicture != nullptr) {
    std::lock_guard pictures(s.pictureLock);
    s.taker = std::jthread([&s, take = hooks.screenPicture](std::stop_token stop) { takePictures(stop, s, take); });
  }
  const MHD_DaemonInfo* info = MHD_get_daemon_info(s.daemon, MHD_DAEMON_INFO_BIND_PORT);
  s.port = info != nullptr ? info->port : port;
  DIAGNOSTIC("web server: listening on port %u\n", static_cast<unsigned>(s.port));
  return 0;
}

std::uint16_t WebServer_port() {
  auto& s = server();
  std::lock_guard guard(s.lock);
  return s.port;
}

void WebServer_stop() {
  auto& s = server();
  MHD_Daemon* daemon = nullptr;
  {
    std::lock_guard guard(s.lock);
    daemon = s.daemon;
    s.daemon = nullptr;
    s.port = 0;
  }
  if (daemon != nullptr) MHD_stop_daemon(daemon);
  std::jthread taker;
  {
    std::lock_guard guard(s.pictureLock);
    taker = std::move(s.taker);
  }
  if (taker.joinable()) {
    taker.request_stop();
    taker.join();
  }
  std::lock_guard guard(s.pictureLock);
  s.picture.reset();
  s.pictureTime = {};
  s.lastAsked = {};
  s.pictureWanted = false;
}
