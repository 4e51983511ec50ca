/*
 * Records whether VXI-11 runs and which HTTP and SCPI ports are in use, and builds the web page
 * and VISA resource strings for a host. The state is a function-local static of atomics, so
 * threads set and read it without a lock.
 */
#include "lan_services.h"

#include <atomic>

#include "platform.h"

namespace {

constexpr std::uint16_t kStandardHttpPort = 80;

struct LanState {
  std::atomic<bool> vxi11{false};
  std::atomic<bool> portsSet{false};
  std::atomic<std::uint16_t> httpPort{0};
  std::atomic<std::uint16_t> scpiPort{0};
};

LanState& state() {
  static LanState s;
  return s;
}

}  // namespace

void LanServices_setVxi11Running(bool running) { state().vxi11.store(running); }

bool LanServices_vxi11Running() { return state().vxi11.load(); }

void LanServices_setPorts(std::uint16_t httpPort, std::uint16_t scpiPort) {
  auto& s = state();
  s.httpPort = httpPort;
  s.scpiPort = scpiPort;
  // portsSet is stored last, so a reader that sees it true also sees both ports.
  s.portsSet = true;
}

LanAddresses LanServices_addresses(std::string_view host) {
  auto& s = state();
  const bool set = s.portsSet.load();
  // Until LanServices_setPorts runs, the platform's ports are used.
  const std::uint16_t httpPort = set ? s.httpPort.load() : Platform_httpPort();
  const std::uint16_t scpiPort = set ? s.scpiPort.load() : Platform_scpiPort();
  LanAddresses a;
  const std::string h(host);
  if (httpPort != 0) {
    a.webPage = "http://" + h + (httpPort == kStandardHttpPort ? std::string() : ":" + std::to_string(httpPort)) + "/";
  }
  if (LanServices_vxi11Running()) a.visaResources.push_back("TCPIP::" + h + "::inst0::INSTR");
  // A port of 0 means the service is not offered, so no entry is made for it.
  if (scpiPort != 0) a.visaResources.push_back("TCPIP::" + h + "::" + std::to_string(scpiPort) + "::SOCKET");
  return a;
}
