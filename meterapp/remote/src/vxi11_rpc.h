// The VXI-11 programs over ONC RPC: decodes one call of the core channel
// (DEVICE_CORE) or the abort channel (DEVICE_ASYNC), runs it on the links and
// encodes the reply. Shared by the server and the fuzz target.
#pragma once

#include <cstdint>
#include <span>

#include "onc_rpc.h"
#include "vxi11_links.h"

enum class Vxi11Channel { core, abort };

// What a call needs to know of the connection it came on.
struct Vxi11CallContext {
  Vxi11Links* links = nullptr;
  std::uint64_t connection = 0;
  Vxi11Channel channel = Vxi11Channel::core;
  std::uint16_t abortPort = 0;  // told to create_link
};

// Handles one RPC message. Returns false when nothing can be answered (not a
// call, or not even a transaction id); otherwise `reply` holds the reply
// message (without record mark): the results, or the RPC error the standard
// names for a wrong program, version, procedure or argument.
bool Vxi11Rpc_handle(const Vxi11CallContext& context, std::span<const std::uint8_t> message, RpcBytes* reply);
