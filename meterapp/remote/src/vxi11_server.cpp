// The VXI-11 server: sockets and threads around the links (vxi11_links), the
// RPC programs (vxi11_rpc) and the portmapper (portmap).
//
// Threads: one listener thread waits on the core and abort listening sockets,
// the portmapper's TCP listener and its UDP socket; every accepted TCP
// connection gets a thread of its own, so that a call waiting for a lock or a
// reply holds up only its own client. Every wait is a poll with the server's
// wake descriptor, so idle threads cost nothing and the stop is immediate.
#include "vxi11_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "device_io.h"
#include "onc_rpc.h"
#include "platform.h"
#include "portmap.h"
#include "scpi_record.h"
#include "system_log.h"
#include "unique_fd.h"
#include "vxi11_links.h"
#include "vxi11_rpc.h"

namespace {

// A record may carry one maxRecvSize write and its RPC headers, no more.
constexpr std::size_t kMaxRecord = kVxi11MaxRecvSize + 1024;
constexpr std::size_t kMaxConnections = 16;
constexpr int kStallMs = 10000;            // a record that stops half way
constexpr int kIdleWithoutLinkMs = 60000;  // a connection with no link to serve
constexpr int kPortmapIdleMs = 10000;      // a portmapper connection that asks nothing
constexpr int kSystemPortmapperWaitMs = 500;
constexpr int kSendTimeoutS = 10;
constexpr int kKeepAliveIdleS = 10;
constexpr int kKeepAliveIntervalS = 5;
constexpr int kKeepAliveCount = 3;

enum class Service { core, abort, portmap };

struct Connection {
  std::jthread thread;
  std::atomic<bool> done{false};
};

struct Vxi11Server {
  Vxi11Links links;
  Portmap portmap;
  std::mutex lock;  // guards connections and the fields below
  std::list<std::unique_ptr<Connection>> connections;
  std::jthread listener;
  UniqueFd wakeRead;
  UniqueFd wakeWrite;
  std::atomic<std::uint64_t> nextConnection{1};
  Vxi11ServerPorts ports;
  bool running = false;
};

Vxi11Server& server() {
  static Vxi11Server s;
  return s;
}

// ---- The instrument: the SCPI socket's parser context ----

size_t vxi11Write(scpi_t* context, const char* data, size_t length) {
  auto* reply = static_cast<std::string*>(context->user_context);
  if (reply != nullptr && reply->size() + length <= kVxi11MaxOutput) reply->append(data, length);
  return length;
}

scpi_interface_t vxi11Interface() {
  return {scpi_interface.error, vxi11Write, scpi_interface.control, nullptr, scpi_interface.reset};
}

// Runs one message on the socket's context with the replies going to the
// link. The context is lent for the one message and given back as it was, so
// the socket client's half-typed input is not touched.
void instrumentExecute(void*, std::string_view message, std::string* reply) {
  if (scpi == nullptr) return;
  static const scpi_interface_t interface = vxi11Interface();
  std::lock_guard guard(scpi->tcpContextLock);
  scpi_t* context = &scpi->tcpContext;
  if (context->cmdlist == nullptr) return;  // the socket server has not set it up yet
  const scpi_interface_t* savedInterface = context->interface;
  void* savedUser = context->user_context;
  context->interface = &interface;
  context->user_context = reply;
  SCPI_Parse(context, message);
  context->interface = savedInterface;
  context->user_context = savedUser;
}

std::uint8_t instrumentStatusByte(void*) {
  if (scpi == nullptr) return 0;
  std::lock_guard guard(scpi->tcpContextLock);
  return static_cast<std::uint8_t>(SCPI_RegGet(&scpi->tcpContext, SCPI_REG_STB));
}

void instrumentPushError(void*, int code) {
  if (scpi == nullptr) return;
  std::lock_guard guard(scpi->tcpContextLock);
  if (scpi->tcpContext.cmdlist != nullptr) SCPI_ErrorPush(&scpi->tcpContext, static_cast<int_fast16_t>(code));
}

// ---- Sockets ----

UniqueFd listenOn(int type, std::uint16_t port, int* error) {
  UniqueFd fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    *error = errno;
    return {};
  }
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (type == SOCK_DGRAM) {
    ::setsockopt(fd.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    ::setsockopt(fd.get(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 ||
      (type == SOCK_STREAM && ::listen(fd.get(), 8) < 0)) {
    *error = errno;
    return {};
  }
  return fd;
}

std::uint16_t portOf(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) < 0) return 0;
  return ntohs(address.sin_port);
}

bool isLoopback(const sockaddr_in& address) { return (ntohl(address.sin_addr.s_addr) >> 24) == 127; }

bool sendAll(int fd, const RpcBytes& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void configureConnection(int fd) {
  const int on = 1;
  const int idle = kKeepAliveIdleS;
  const int interval = kKeepAliveIntervalS;
  const int count = kKeepAliveCount;
  const timeval sendTimeout{kSendTimeoutS, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
}

// 1 readable, 0 time-out, -1 error, -2 stop.
int waitReadable(int fd, int timeoutMs) {
  std::array<pollfd, 2> fds{{{fd, POLLIN, 0}, {server().wakeRead.get(), POLLIN, 0}}};
  const int n = Device_poll(fds.data(), fds.size(), timeoutMs);
  if ((fds[1].revents & POLLIN) != 0) return -2;
  if (n < 0) return -1;
  return n == 0 ? 0 : 1;
}

bool connectionHasLinks(std::uint64_t connection) {
  Vxi11Links& links = server().links;
  std::lock_guard guard(links.lock);
  for (const auto& link : links.links) {
    if (link.id != 0 && link.connection == connection) return true;
  }
  return false;
}

int idleTimeout(Service service, std::uint64_t connection, const RpcRecordReader& reader) {
  if (RpcRecordReader_midRecord(&reader)) return kStallMs;
  if (service == Service::portmap) return kPortmapIdleMs;
  if (service == Service::core && !connectionHasLinks(connection)) return kIdleWithoutLinkMs;
  // An abort channel is only of use while some link is open.
  if (service == Service::abort && Vxi11Links_count(&server().links) == 0) return kIdleWithoutLinkMs;
  return -1;  // an open link may rest as long as its client likes; keep-alive finds a vanished one
}

// What a connection thread knows of its peer and the server.
struct ConnectionInfo {
  Service service = Service::core;
  std::uint64_t id = 0;
  bool localPeer = false;
  std::uint16_t abortPort = 0;
};

bool answer(const ConnectionInfo& info, const RpcBytes& message, RpcBytes* reply) {
  auto& s = server();
  if (info.service == Service::portmap) return Portmap_handle(&s.portmap, message, info.localPeer, reply);
  Vxi11CallContext context;
  context.links = &s.links;
  context.connection = info.id;
  context.channel = info.service == Service::core ? Vxi11Channel::core : Vxi11Channel::abort;
  context.abortPort = info.abortPort;
  return Vxi11Rpc_handle(context, message, reply);
}

void serveConnection(UniqueFd fd, const ConnectionInfo& info) {
  const Service service = info.service;
  const std::uint64_t connection = info.id;
  ::pthread_setname_np(::pthread_self(), "vxi11Conn");
  RpcRecordReader reader;
  reader.maxRecord = kMaxRecord;
  std::array<std::uint8_t, 8192> buffer{};
  RpcBytes reply;
  bool open = true;
  while (open) {
    const int ready = waitReadable(fd.get(), idleTimeout(service, connection, reader));
    if (ready <= 0) break;  // stop, error, or a silent peer
    const ssize_t n = ::recv(fd.get(), buffer.data(), buffer.size(), 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    std::span<const std::uint8_t> input(buffer.data(), static_cast<std::size_t>(n));
    while (open && !input.empty()) {
      const RpcRecordStatus status = RpcRecordReader_feed(&reader, &input);
      if (status == RpcRecordStatus::tooLarge) {
        DIAGNOSTIC("VXI-11: record too large, connection closed\n");
        open = false;
      } else if (status == RpcRecordStatus::complete) {
        if (answer(info, reader.record, &reply)) open = sendAll(fd.get(), RpcRecord_frame(reply));
      }
    }
  }
  // The links of a connection, and with them its lock, end with it.
  if (service == Service::core) Vxi11Links_dropConnection(&server().links, connection);
}

void reapConnections(Vxi11Server& s) {
  std::lock_guard guard(s.lock);
  for (auto it = s.connections.begin(); it != s.connections.end();) {
    if ((*it)->done) {
      (*it)->thread.join();
      it = s.connections.erase(it);
    } else {
      ++it;
    }
  }
}

void acceptOne(int listener, Service service) {
  auto& s = server();
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  UniqueFd fd(::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC));
  if (!fd.valid()) return;
  reapConnections(s);
  std::lock_guard guard(s.lock);
  if (s.connections.size() >= kMaxConnections) {
    DIAGNOSTIC("VXI-11: too many connections, one refused\n");
    return;  // closed at once
  }
  configureConnection(fd.get());
  auto connection = std::make_unique<Connection>();
  Connection* raw = connection.get();
  const ConnectionInfo info{service, s.nextConnection++, isLoopback(peer), s.ports.abort};
  try {
    raw->thread = std::jthread([raw, info, f = std::move(fd)]() mutable {
      serveConnection(std::move(f), info);
      raw->done = true;
    });
  } catch (const std::system_error&) {
    DIAGNOSTIC("VXI-11: cannot start a connection thread\n");
    return;
  }
  s.connections.push_back(std::move(connection));
}

// Answers one portmapper datagram. The answer leaves from the address of the
// interface the question came in on (IP_PKTINFO), so that an instrument
// search broadcasting on each network hears the meter's address on that
// network, as on a host with one address per interface.
void answerDatagram(int fd) {
  std::array<std::uint8_t, 1500> buffer{};
  sockaddr_in peer{};
  alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(in_pktinfo))> control{};
  iovec io{buffer.data(), buffer.size()};
  msghdr message{};
  message.msg_name = &peer;
  message.msg_namelen = sizeof peer;
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control.data();
  message.msg_controllen = control.size();
  const ssize_t n = ::recvmsg(fd, &message, MSG_DONTWAIT);
  if (n <= 0 || message.msg_namelen != sizeof peer) return;
  const in_pktinfo* arrived = nullptr;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      arrived = reinterpret_cast<const in_pktinfo*>(CMSG_DATA(c));
    }
  }
  RpcBytes reply;
  if (!Portmap_handle(&server().portmap, std::span(buffer.data(), static_cast<std::size_t>(n)), isLoopback(peer),
                      &reply)) {
    return;
  }
  iovec out{reply.data(), reply.size()};
  msghdr answer{};
  answer.msg_name = &peer;
  answer.msg_namelen = sizeof peer;
  answer.msg_iov = &out;
  answer.msg_iovlen = 1;
  alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(in_pktinfo))> source{};
  if (arrived != nullptr) {
    answer.msg_control = source.data();
    answer.msg_controllen = source.size();
    cmsghdr* c = CMSG_FIRSTHDR(&answer);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo from{};
    from.ipi_spec_dst = arrived->ipi_spec_dst;
    std::memcpy(CMSG_DATA(c), &from, sizeof from);
  }
  ::sendmsg(fd, &answer, MSG_DONTWAIT | MSG_NOSIGNAL);
}

struct Listeners {
  UniqueFd core;
  UniqueFd abort;
  UniqueFd portmapTcp;
  UniqueFd portmapUdp;
};

void listenerThread(Listeners l) {
  ::pthread_setname_np(::pthread_self(), "vxi11Server");
  DIAGNOSTIC("Starting...\n");
  auto& s = server();
  for (;;) {
    std::array<pollfd, 5> fds{{{s.wakeRead.get(), POLLIN, 0},
                               {l.core.get(), POLLIN, 0},
                               {l.abort.get(), POLLIN, 0},
                               {l.portmapTcp.get(), POLLIN, 0},
                               {l.portmapUdp.get(), POLLIN, 0}}};
    if (Device_poll(fds.data(), fds.size(), -1) < 0) continue;
    if ((fds[0].revents & POLLIN) != 0) return;
    if ((fds[1].revents & POLLIN) != 0) acceptOne(l.core.get(), Service::core);
    if ((fds[2].revents & POLLIN) != 0) acceptOne(l.abort.get(), Service::abort);
    if ((fds[3].revents & POLLIN) != 0) acceptOne(l.portmapTcp.get(), Service::portmap);
    if ((fds[4].revents & POLLIN) != 0) answerDatagram(l.portmapUdp.get());
  }
}

// ---- A portmapper already running on the device ----

// One call to the portmapper on this host, over UDP. A connected UDP socket
// hears "port unreachable" at once when nobody listens there.
bool callSystemPortmapper(std::uint16_t port, std::uint32_t procedure, const PortmapMapping& mapping,
                          std::uint32_t* result) {
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) return false;
  static std::atomic<std::uint32_t> xidCounter{0x56580000};
  const std::uint32_t xid = xidCounter++;
  const RpcBytes call = Portmap_encodeCall(xid, procedure, mapping);
  if (::send(fd.get(), call.data(), call.size(), MSG_NOSIGNAL) < 0) return false;
  std::array<std::uint8_t, 512> buffer{};
  for (;;) {
    std::array<pollfd, 1> fds{{{fd.get(), POLLIN, 0}}};
    if (Device_poll(fds.data(), fds.size(), kSystemPortmapperWaitMs) <= 0) return false;
    const ssize_t n = ::recv(fd.get(), buffer.data(), buffer.size(), 0);
    if (n <= 0) return false;  // refused: nobody there
    if (Portmap_decodeReply(std::span(buffer.data(), static_cast<std::size_t>(n)), xid, result)) return true;
  }
}

PortmapMapping coreMapping(std::uint16_t port) { return {kVxi11CoreProgram, kVxi11Version, kIpProtoTcp, port}; }

// Registers the core channel with the portmapper already on `port`; a stale
// entry of an earlier run is replaced.
bool registerWithSystemPortmapper(std::uint16_t port, std::uint16_t corePort) {
  std::uint32_t ok = 0;
  callSystemPortmapper(port, kPortmapProcUnset, coreMapping(0), &ok);
  ok = 0;
  return callSystemPortmapper(port, kPortmapProcSet, coreMapping(corePort), &ok) && ok != 0;
}

// Sets up the portmapper side: a system portmapper answering on the port
// gets the registration; otherwise the meter listens there itself.
void startPortmapper(Vxi11Server& s, Listeners* l, std::uint16_t port) {
  if (port != 0 && callSystemPortmapper(port, kPortmapProcNull, {}, nullptr)) {
    if (registerWithSystemPortmapper(port, s.ports.core)) {
      s.ports.systemPortmapper = true;
      DIAGNOSTIC("VXI-11: registered with the portmapper running on port %u\n", static_cast<unsigned>(port));
    } else {
      DIAGNOSTIC("VXI-11: the portmapper on port %u refused the registration\n", static_cast<unsigned>(port));
    }
    return;
  }
  int error = 0;
  l->portmapTcp = listenOn(SOCK_STREAM, port, &error);
  if (l->portmapTcp.valid()) l->portmapUdp = listenOn(SOCK_DGRAM, portOf(l->portmapTcp.get()), &error);
  if (!l->portmapTcp.valid() || !l->portmapUdp.valid()) {
    DIAGNOSTIC("VXI-11: no portmapper on port %u (errno %d)\n", static_cast<unsigned>(port), error);
    l->portmapTcp.reset();
    l->portmapUdp.reset();
    return;
  }
  s.ports.portmapper = portOf(l->portmapTcp.get());
  Portmap_clear(&s.portmap);
  Portmap_set(&s.portmap, {kPortmapProgram, kPortmapVersion, kIpProtoTcp, s.ports.portmapper});
  Portmap_set(&s.portmap, {kPortmapProgram, kPortmapVersion, kIpProtoUdp, s.ports.portmapper});
  Portmap_set(&s.portmap, coreMapping(s.ports.core));
}

}  // namespace

int Vxi11Server_start() {
  auto& s = server();
  std::lock_guard startGuard(s.lock);
  if (s.running) return 0;
  Listeners l;
  int error = 0;
  l.core = listenOn(SOCK_STREAM, 0, &error);
  if (l.core.valid()) l.abort = listenOn(SOCK_STREAM, 0, &error);
  std::array<int, 2> wake{-1, -1};
  if (!l.core.valid() || !l.abort.valid() || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, wake.data()) < 0) {
    DIAGNOSTIC("VXI-11: cannot listen (errno %d)\n", error != 0 ? error : errno);
    return -1;
  }
  s.wakeRead.reset(wake[0]);
  s.wakeWrite.reset(wake[1]);
  s.ports = {};
  s.ports.core = portOf(l.core.get());
  s.ports.abort = portOf(l.abort.get());
  Vxi11Links_reset(&s.links);
  s.links.instrument = {nullptr, instrumentExecute, instrumentStatusByte, instrumentPushError};
  startPortmapper(s, &l, Platform_vxi11PortmapPort());
  try {
    s.listener = std::jthread([l = std::move(l)]() mutable { listenerThread(std::move(l)); });
  } catch (const std::system_error&) {
    DIAGNOSTIC("Fail...Cannot spawn the vxi11Server.\n");
    return -1;
  }
  s.running = true;
  DIAGNOSTIC("VXI-11 core channel on port %u, abort channel on port %u, portmapper on port %u\n",
             static_cast<unsigned>(s.ports.core), static_cast<unsigned>(s.ports.abort),
             static_cast<unsigned>(s.ports.portmapper));
  return 0;
}

void Vxi11Server_stop() {
  auto& s = server();
  std::list<std::unique_ptr<Connection>> connections;
  {
    std::lock_guard guard(s.lock);
    if (!s.running) return;
    s.running = false;
    Vxi11Links_stop(&s.links);
    ::send(s.wakeWrite.get(), "x", 1, MSG_NOSIGNAL);
    connections.swap(s.connections);
  }
  if (s.listener.joinable()) s.listener.join();
  {
    // A connection accepted while the stop began is here too.
    std::lock_guard guard(s.lock);
    connections.splice(connections.end(), s.connections);
  }
  connections.clear();  // each thread is joined as its record goes
  if (s.ports.systemPortmapper) {
    std::uint32_t ok = 0;
    callSystemPortmapper(Platform_vxi11PortmapPort(), kPortmapProcUnset, coreMapping(0), &ok);
  }
  std::lock_guard guard(s.lock);
  s.wakeRead.reset();
  s.wakeWrite.reset();
  s.ports = {};
}

Vxi11ServerPorts Vxi11Server_ports() {
  auto& s = server();
  std::lock_guard guard(s.lock);
  return s.ports;
}
