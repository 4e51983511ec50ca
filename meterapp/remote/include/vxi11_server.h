// The VXI-11 server: the meter as `TCPIP::host::INSTR` (device "inst0"),
// beside the SCPI socket and the RS-232 port. ONC RPC over TCP carries the
// core channel (links, writes, reads, status byte, clear, locks) and the abort
// channel; a portmapper on port 111, TCP and UDP, tells clients the core
// channel's port and answers the broadcast that instrument searches send.
// When the device already runs a portmapper (rpcbind), the meter registers
// its core channel there instead. The links run their program messages on the
// SCPI socket's parser context, so the error queue and the status registers
// are the same as over the socket; each link has its own input and output.
#pragma once

#include <cstdint>

// Starts the server; called by start-up after the SCPI servers. Returns 0, or
// a negative value when the core channel cannot listen (the meter carries on
// without VXI-11).
int Vxi11Server_start();
// Stops every thread, closes every connection and withdraws the registration
// from a system portmapper. Safe to call when not started.
void Vxi11Server_stop();

struct Vxi11ServerPorts {
  std::uint16_t core = 0;         // the core channel (0: not running)
  std::uint16_t abort = 0;        // the abort channel
  std::uint16_t portmapper = 0;   // the meter's own portmapper (0: none)
  bool systemPortmapper = false;  // registered with a portmapper already running
};
Vxi11ServerPorts Vxi11Server_ports();
