// libFuzzer target over the VXI-11 server's RPC decoding: the bytes are a TCP
// stream of RPC records, cut into chunks of a size the first byte chooses,
// whose calls run on the core channel (two connections taking turns), the
// abort channel and the portmapper; the whole input is also one portmapper
// datagram. Every answer must be a well-formed reply to the call's xid, and
// the record reader must never hold more than its bound.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "onc_rpc.h"
#include "portmap.h"
#include "vxi11_links.h"
#include "vxi11_rpc.h"

namespace {

constexpr std::size_t kMaxRecord = kVxi11MaxRecvSize + 1024;

void execute(void*, std::string_view message, std::string* reply) {
  if (message.ends_with('?')) reply->append(message).append("\r\n");
}
std::uint8_t statusByte(void*) { return 0x04; }
void pushError(void*, int) {}

void checkReply(std::span<const std::uint8_t> call, const RpcBytes& reply) {
  // xid copied, message type reply, and a length of whole XDR items.
  if (reply.size() < 12 || reply.size() % 4 != 0) std::abort();
  for (int i = 0; i < 4; ++i) {
    if (call.size() >= 4 && reply[i] != call[i]) std::abort();
  }
  XdrReader r{reply};
  XdrReader_u32(&r);
  if (XdrReader_u32(&r) != kRpcReply) std::abort();
  if (reply.size() > kVxi11MaxReadSize + 1024) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Vxi11Links links;
  static Portmap portmap;
  Vxi11Links_reset(&links);
  links.instrument = {nullptr, execute, statusByte, pushError};
  links.maxWaitMs = 0;
  Portmap_clear(&portmap);
  Portmap_set(&portmap, {kVxi11CoreProgram, kVxi11Version, kIpProtoTcp, 1024});

  const std::span<const std::uint8_t> all(data, size);
  RpcBytes reply;
  if (Portmap_handle(&portmap, all, size > 0 && (data[0] & 1) != 0, &reply)) checkReply(all, reply);
  if (size == 0) return 0;

  const std::size_t chunk = 1 + data[0] % 64;
  std::span<const std::uint8_t> rest = all.subspan(1);
  RpcRecordReader reader;
  reader.maxRecord = kMaxRecord;
  std::uint64_t records = 0;
  while (!rest.empty()) {
    std::span<const std::uint8_t> piece = rest.first(std::min(chunk, rest.size()));
    rest = rest.subspan(piece.size());
    while (!piece.empty()) {
      const RpcRecordStatus status = RpcRecordReader_feed(&reader, &piece);
      if (reader.record.size() > kMaxRecord) std::abort();
      if (status == RpcRecordStatus::tooLarge) return 0;  // the server closes the connection here
      if (status != RpcRecordStatus::complete) continue;
      const std::span<const std::uint8_t> message(reader.record);
      Vxi11CallContext core{&links, 1 + records % 2, Vxi11Channel::core, 1025};
      if (Vxi11Rpc_handle(core, message, &reply)) checkReply(message, reply);
      Vxi11CallContext abort{&links, 3, Vxi11Channel::abort, 0};
      if (Vxi11Rpc_handle(abort, message, &reply)) checkReply(message, reply);
      if (Portmap_handle(&portmap, message, records % 2 == 0, &reply)) checkReply(message, reply);
      ++records;
    }
  }
  return 0;
}
