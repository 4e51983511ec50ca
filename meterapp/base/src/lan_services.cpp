#include "lan_services.h"

#include <atomic>

namespace {

constexpr std::uint16_t kStandardHttpPort = 80;

std::atomic<bool>& vxi11Running() {
  static std::atomic<bool> running{false};
  return running;
}

}  // namespace

void LanServices_setVxi11Running(bool running) { vxi11Running().store(running); }

bool LanServices_vxi11Running() { return vxi11Running().load(); }

LanAddresses LanServices_addresses(std::string_view host, std::uint16_t httpPort, std::uint16_t scpiPort) {
  LanAddresses a;
  const std::string h(host);
  a.webPage = "http://" + h + (httpPort == kStandardHttpPort ? std::string() : ":" + std::to_string(httpPort)) + "/";
  if (LanServices_vxi11Running()) a.visaResources.push_back("TCPIP::" + h + "::inst0::INSTR");
  a.visaResources.push_back("TCPIP::" + h + "::" + std::to_string(scpiPort) + "::SOCKET");
  return a;
}
