// One VXI-11 client, request-response: opens a link to "inst0" on the core
// channel's port, then for a given time sends a query with device_write (END)
// and fetches its reply with device_read, the two RPC calls of every VISA
// query. Prints the number of queries, the rate and the 50th and 99th
// percentile of a query's round trip.
//   vxi11_rr_client CORE_PORT SECONDS [MESSAGE]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

void put(Bytes* out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<std::uint8_t>(v >> shift));
}

std::uint32_t get(const Bytes& in, std::size_t at) {
  return (std::uint32_t{in[at]} << 24) | (std::uint32_t{in[at + 1]} << 16) | (std::uint32_t{in[at + 2]} << 8) |
         in[at + 3];
}

void putOpaque(Bytes* out, const std::string& text) {
  put(out, static_cast<std::uint32_t>(text.size()));
  out->insert(out->end(), text.begin(), text.end());
  while (out->size() % 4 != 0) out->push_back(0);
}

// One record: the mark, the call header (AUTH_NONE) and the arguments.
Bytes call(std::uint32_t procedure, const Bytes& args) {
  Bytes message;
  for (const std::uint32_t v : {1u, 0u, 2u, 0x0607AFu, 1u, procedure, 0u, 0u, 0u, 0u}) put(&message, v);
  message.insert(message.end(), args.begin(), args.end());
  Bytes record;
  put(&record, 0x80000000u | static_cast<std::uint32_t>(message.size()));
  record.insert(record.end(), message.begin(), message.end());
  return record;
}

// Sends a record and returns the results of its reply (past the 24 bytes of
// reply header); empty on failure.
Bytes exchange(int fd, const Bytes& record) {
  if (::send(fd, record.data(), record.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(record.size())) return {};
  Bytes reply;
  std::array<std::uint8_t, 8192> buffer{};
  while (reply.size() < 4 || reply.size() < 4 + (get(reply, 0) & 0x7FFFFFFFu)) {
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) return {};
    reply.insert(reply.end(), buffer.begin(), buffer.begin() + n);
  }
  if (reply.size() < 28) return {};
  return Bytes(reply.begin() + 28, reply.end());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s CORE_PORT SECONDS [MESSAGE]\n", argv[0]);
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const double seconds = std::atof(argv[2]);
  const std::string message = std::string(argc > 3 ? argv[3] : "*IDN?") + "\n";
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
    std::perror("connect");
    return 1;
  }
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

  Bytes createArgs;
  put(&createArgs, 1);  // clientId
  put(&createArgs, 0);  // lockDevice
  put(&createArgs, 0);  // lock_timeout
  putOpaque(&createArgs, "inst0");
  const Bytes created = exchange(fd, call(10, createArgs));
  if (created.size() < 8 || get(created, 0) != 0) {
    std::fprintf(stderr, "create_link failed\n");
    return 1;
  }
  const std::uint32_t lid = get(created, 4);
  Bytes writeArgs;
  for (const std::uint32_t v : {lid, 1000u, 0u, 0x08u}) put(&writeArgs, v);
  putOpaque(&writeArgs, message);
  Bytes readArgs;
  for (const std::uint32_t v : {lid, 4096u, 1000u, 0u, 0u, 0u}) put(&readArgs, v);
  const Bytes writeRecord = call(11, writeArgs);
  const Bytes readRecord = call(12, readArgs);

  using Clock = std::chrono::steady_clock;
  std::vector<double> latencies;
  latencies.reserve(1 << 20);
  std::size_t replyBytes = 0;
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    const auto sent = Clock::now();
    const Bytes written = exchange(fd, writeRecord);
    const Bytes read = exchange(fd, readRecord);
    if (written.size() < 4 || get(written, 0) != 0 || read.size() < 12 || get(read, 0) != 0) {
      std::fprintf(stderr, "query failed\n");
      return 1;
    }
    replyBytes = get(read, 8);
    latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  ::close(fd);
  if (latencies.empty()) return 1;
  std::sort(latencies.begin(), latencies.end());
  const auto at = [&](double q) {
    return latencies[static_cast<std::size_t>(q * static_cast<double>(latencies.size() - 1))];
  };
  std::printf("exchanges %zu rate %.0f/s p50 %.1f us p99 %.1f us reply %zu bytes\n", latencies.size(),
              static_cast<double>(latencies.size()) / elapsed, at(0.50), at(0.99), replyBytes);
  return 0;
}
