// The web server on loopback, in-process on a scratch device root: the four
// paths, HEAD, the read-only rule (405 with Allow), bodies and oversized
// heads refused, unknown paths 404, the screen picture shared by clients
// that ask at once, and a server that stops cleanly.
#include "web_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "lan_services.h"
#include "loopback_client.h"
#include "scratch_root.h"

namespace {

using namespace std::chrono_literals;
using test_support::LoopbackClient;

std::atomic<int> picturesTaken{0};
std::atomic<bool> pictureFails{false};

bool fakePicture(std::string& png) {
  ++picturesTaken;
  if (pictureFails) return false;
  png = "\x89PNG fake picture " + std::to_string(picturesTaken.load());
  return true;
}

struct Reply {
  int status = 0;
  std::string head;
  std::string body;
};

// Sends `request` as it is and reads until the server closes.
Reply httpExchange(std::uint16_t port, const std::string& request, std::chrono::milliseconds limit = 5s) {
  LoopbackClient client(port);
  EXPECT_TRUE(client.connected());
  client.send(request);
  std::string text;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (client.receiveSome(
      text, std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()))) {
  }
  Reply r;
  const std::size_t split = text.find("\r\n\r\n");
  r.head = text.substr(0, split);
  r.body = split == std::string::npos ? std::string() : text.substr(split + 4);
  if (text.rfind("HTTP/1.", 0) == 0 && text.size() > 12) r.status = std::stoi(text.substr(9, 3));
  return r;
}

Reply get(std::uint16_t port, const std::string& path, const std::string& method = "GET") {
  return httpExchange(port, method + " " + path + " HTTP/1.1\r\nHost: meter\r\nConnection: close\r\n\r\n");
}

class WebServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root.write("/sys/class/net/eth0/ipv4_address", "10.1.2.3\n");
    WebServerHooks hooks;
    hooks.screenPicture = fakePicture;
    ASSERT_EQ(WebServer_start(0, hooks), 0);
    port = WebServer_port();
    ASSERT_NE(port, 0);
    LanServices_setPorts(port, 5025);
    picturesTaken = 0;
    pictureFails = false;
  }
  void TearDown() override { WebServer_stop(); }
  test_support::ScratchRoot root;
  std::uint16_t port = 0;
};

TEST_F(WebServerTest, EveryPathAnswersWithItsContentType) {
  struct Case {
    const char* path;
    const char* type;
    const char* contains;
  } const cases[] = {
      {"/", "text/html", "<!DOCTYPE html>"},
      {"/lxi/identification", "text/xml", "<LXIDevice"},
      {"/api/readings", "application/json", "\"channels\":["},
      {"/screen.png", "image/png", "\x89PNG"},
      {"/screen.png?t=12345", "image/png", "\x89PNG"},  // the page's way past caches
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Reply r = get(port, c.path);
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.head.find(std::string("Content-Type: ") + c.type), std::string::npos) << r.head;
    EXPECT_NE(r.body.find(c.contains), std::string::npos);
  }
}

TEST_F(WebServerTest, HeadAnswersWithoutBody) {
  const Reply r = get(port, "/api/readings", "HEAD");
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.body.empty());
}

TEST_F(WebServerTest, NothingCanBeChangedAndUnknownPathsAreNotFound) {
  for (const char* method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS", "TRACE", "FOO"}) {
    SCOPED_TRACE(method);
    const Reply r = httpExchange(port, std::string(method) + " / HTTP/1.1\r\nHost: m\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(r.status, 405);
    EXPECT_NE(r.head.find("Allow: GET, HEAD"), std::string::npos) << r.head;
  }
  for (const char* path : {"/index.html", "/lxi", "/api", "/api/readings/", "/../etc/passwd", "/screen.PNG"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(get(port, path).status, 404);
  }
}

TEST_F(WebServerTest, MalformedOrOversizedRequestsAreRefused) {
  // A GET with a body; a POST with a body is refused as a method first.
  EXPECT_EQ(
      httpExchange(port, "GET / HTTP/1.1\r\nHost: m\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello").status,
      400);
  EXPECT_EQ(
      httpExchange(port, "POST / HTTP/1.1\r\nHost: m\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello").status,
      405);
  // HTTP/1.1 without Host, and a request line that is no request line.
  EXPECT_EQ(httpExchange(port, "GET / HTTP/1.1\r\nConnection: close\r\n\r\n").status, 400);
  const Reply garbage = httpExchange(port, "\x01\x02\x03 nonsense\r\n\r\n");
  EXPECT_TRUE(garbage.status == 400 || garbage.status == 0) << garbage.head;
  // A head far over the bound: refused with a 4xx answer or a closed connection.
  const std::string big = "GET / HTTP/1.1\r\nHost: m\r\nX-Big: " + std::string(1 << 20, 'a') + "\r\n\r\n";
  const Reply r = httpExchange(port, big);
  EXPECT_TRUE(r.status == 0 || (r.status >= 400 && r.status < 500)) << r.status;
  // The server still answers.
  EXPECT_EQ(get(port, "/api/readings").status, 200);
}

TEST_F(WebServerTest, ClientsAskingAtOnceShareOnePicture) {
  std::array<std::jthread, 8> clients;
  std::atomic<int> ok{0};
  const auto start = std::chrono::steady_clock::now();
  for (auto& c : clients) {
    c = std::jthread([&] { ok += get(port, "/screen.png").status == 200 ? 1 : 0; });
  }
  for (auto& c : clients) c.join();
  EXPECT_EQ(ok.load(), 8);
  // One picture for all of them; on a loaded machine the answers may take
  // longer than a second, and clients still asking then get the next one.
  const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  EXPECT_GE(picturesTaken.load(), 1);
  EXPECT_LE(picturesTaken.load(), 1 + static_cast<int>(took.count())) << "in " << took.count() << " s";
  // While clients keep asking, a new picture is taken about once a second,
  // however many ask.
  const int before = picturesTaken.load();
  const auto asking = std::chrono::steady_clock::now();
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(get(port, "/screen.png").status, 200);
    std::this_thread::sleep_for(100ms);
  }
  const auto asked = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - asking);
  EXPECT_GE(picturesTaken.load(), before + 1);
  EXPECT_LE(picturesTaken.load(), before + 1 + static_cast<int>(asked.count())) << "in " << asked.count() << " s";
  EXPECT_NE(get(port, "/screen.png").body.find("fake picture " + std::to_string(picturesTaken.load())),
            std::string::npos);
}

TEST_F(WebServerTest, ABusyScreenIsServiceUnavailable) {
  pictureFails = true;
  EXPECT_EQ(get(port, "/screen.png").status, 503);
  EXPECT_EQ(get(port, "/api/readings").status, 200);
}

TEST(WebServerLife, StopsAndAPortInUseIsAWarningNotAnEnd) {
  test_support::ScratchRoot root;
  ASSERT_EQ(WebServer_start(0, {}), 0);
  const std::uint16_t port = WebServer_port();
  EXPECT_EQ(get(port, "/screen.png").status, 503);  // no picture handed in
  WebServer_stop();
  EXPECT_EQ(WebServer_port(), 0);
  LoopbackClient refused(port);
  EXPECT_FALSE(refused.connected());
  // The port is held by someone else now.
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  EXPECT_EQ(WebServer_start(port, {}), -1);
  EXPECT_EQ(WebServer_port(), 0);
  ::close(holder);
  EXPECT_NE(root.messages().find("4 USER_WARNING:  Web server is not enabled"), std::string::npos) << root.messages();
}

}  // namespace
