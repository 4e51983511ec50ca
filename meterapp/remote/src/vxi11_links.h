// The links of the VXI-11 server: which client holds which link, the device
// lock, each link's input and output buffers, and the calls that work on them
// (create_link, device_write, device_read, device_readstb, device_clear,
// device_lock, device_unlock, destroy_link, device_abort). No sockets: the
// RPC layer hands the decoded arguments in, and the instrument (the SCPI
// engine) is reached through the hooks of Vxi11Instrument, so the rules can
// be tried without a network.
#pragma once

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

inline constexpr std::uint32_t kVxi11CoreProgram = 0x0607AF;
inline constexpr std::uint32_t kVxi11AsyncProgram = 0x0607B0;
inline constexpr std::uint32_t kVxi11Version = 1;

// The error codes of the VXI-11 results.
enum Vxi11Error : std::int32_t {
  VXI11_NO_ERROR = 0,
  VXI11_SYNTAX_ERROR = 1,
  VXI11_NOT_ACCESSIBLE = 3,
  VXI11_INVALID_LINK = 4,
  VXI11_PARAMETER_ERROR = 5,
  VXI11_NO_CHANNEL = 6,
  VXI11_NOT_SUPPORTED = 8,
  VXI11_OUT_OF_RESOURCES = 9,
  VXI11_LOCKED_BY_ANOTHER = 11,
  VXI11_NO_LOCK_HELD = 12,
  VXI11_IO_TIMEOUT = 15,
  VXI11_IO_ERROR = 17,
  VXI11_INVALID_ADDRESS = 21,
  VXI11_ABORT = 23,
  VXI11_CHANNEL_ESTABLISHED = 29,
};

// Operation flags and read reasons.
inline constexpr std::uint32_t kVxi11FlagWaitLock = 0x01;
inline constexpr std::uint32_t kVxi11FlagEnd = 0x08;
inline constexpr std::uint32_t kVxi11FlagTermCharSet = 0x80;
inline constexpr std::uint32_t kVxi11ReasonRequestCount = 0x01;
inline constexpr std::uint32_t kVxi11ReasonTermChar = 0x02;
inline constexpr std::uint32_t kVxi11ReasonEnd = 0x04;

// Links open at once, over all connections; one more gets "out of resources".
inline constexpr std::size_t kVxi11MaxLinks = 8;
// The largest device_write the meter takes in one call (told in create_link).
inline constexpr std::uint32_t kVxi11MaxRecvSize = 4096;
// One program message gathered from writes without END; more is an input
// buffer overrun (-363) and the rest of the message is dropped.
inline constexpr std::size_t kVxi11MaxMessage = 16384;
// Replies waiting to be read; a reply that would pass this is cut, and the
// engine's query error marks the loss.
inline constexpr std::size_t kVxi11MaxOutput = 65536;
// The most one device_read returns, whatever requestSize says.
inline constexpr std::uint32_t kVxi11MaxReadSize = 65536;

// How the links reach the instrument. Each hook is called without the links'
// lock held and may take its time; `execute` runs one complete program
// message and appends its replies (with their terminators) to `reply`.
struct Vxi11Instrument {
  void* user = nullptr;
  void (*execute)(void* user, std::string_view message, std::string* reply) = nullptr;
  // The IEEE 488.2 status byte as the instrument keeps it (without MAV,
  // which is the link's own).
  std::uint8_t (*statusByte)(void* user) = nullptr;
  // Queues an error in the instrument's error queue.
  void (*pushError)(void* user, int code) = nullptr;
};

struct Vxi11Link {
  std::uint32_t id = 0;          // 0: the slot is free
  std::uint64_t connection = 0;  // the connection that made it
  std::int32_t clientId = 0;
  std::string input;            // a program message still without END
  bool discarding = false;      // skipping the rest of an overrun message
  std::string output;           // replies not yet read
  bool abortRequested = false;  // device_abort: end the waiting call
  bool remote = false;
};

struct Vxi11Links {
  std::mutex lock;
  std::condition_variable changed;  // a link, the device lock or the output changed
  std::array<Vxi11Link, kVxi11MaxLinks> links{};
  std::uint32_t lockOwner = 0;  // the link holding the device lock, 0 none
  std::uint32_t nextId = 1;
  bool stopping = false;
  Vxi11Instrument instrument{};
  // The longest any call waits, whatever its time-outs say (the fuzz target
  // keeps every wait short).
  std::uint32_t maxWaitMs = 0xFFFFFFFFu;
};

// Whether `device` names the meter: "inst0", or "inst" and digits.
bool Vxi11_isDeviceName(std::string_view device);

// Splits what one END-terminated write carried into program messages: a
// line feed or carriage return ends a message, except inside a quoted string
// or a definite-length block. Empty messages are skipped.
template <typename Each>
void Vxi11_splitMessages(std::string_view text, Each each);

struct Vxi11CreateResult {
  std::int32_t error = VXI11_NO_ERROR;
  std::uint32_t lid = 0;
};

Vxi11CreateResult Vxi11Links_create(Vxi11Links* links, std::uint64_t connection, std::int32_t clientId, bool lockDevice,
                                    std::uint32_t lockTimeoutMs, std::string_view device);
std::int32_t Vxi11Links_destroy(Vxi11Links* links, std::uint64_t connection, std::uint32_t lid);
// Destroys every link of a connection that went away (releasing its lock).
void Vxi11Links_dropConnection(Vxi11Links* links, std::uint64_t connection);
// The number of open links.
std::size_t Vxi11Links_count(Vxi11Links* links);

struct Vxi11WriteResult {
  std::int32_t error = VXI11_NO_ERROR;
  std::uint32_t size = 0;
};
Vxi11WriteResult Vxi11Links_write(Vxi11Links* links, std::uint64_t connection, std::uint32_t lid,
                                  std::uint32_t ioTimeoutMs, std::uint32_t lockTimeoutMs, std::uint32_t flags,
                                  std::string_view data);

struct Vxi11ReadResult {
  std::int32_t error = VXI11_NO_ERROR;
  std::uint32_t reason = 0;
  std::string data;
};
Vxi11ReadResult Vxi11Links_read(Vxi11Links* links, std::uint64_t connection, std::uint32_t lid,
                                std::uint32_t requestSize, std::uint32_t ioTimeoutMs, std::uint32_t lockTimeoutMs,
                                std::uint32_t flags, std::uint8_t termChar);

struct Vxi11StbResult {
  std::int32_t error = VXI11_NO_ERROR;
  std::uint8_t stb = 0;
};
Vxi11StbResult Vxi11Links_readStb(Vxi11Links* links, std::uint64_t connection, std::uint32_t lid, std::uint32_t flags,
                                  std::uint32_t lockTimeoutMs);

// The generic calls: device_trigger, device_clear, device_remote,
// device_local.
enum class Vxi11Generic { trigger, clear, remote, local };
std::int32_t Vxi11Links_generic(Vxi11Links* links, std::uint64_t connection, std::uint32_t lid, Vxi11Generic call,
                                std::uint32_t flags, std::uint32_t lockTimeoutMs);

std::int32_t Vxi11Links_lock(Vxi11Links* links, std::uint64_t connection, std::uint32_t lid, std::uint32_t flags,
                             std::uint32_t lockTimeoutMs);
std::int32_t Vxi11Links_unlock(Vxi11Links* links, std::uint64_t connection, std::uint32_t lid);
// device_abort (from the abort channel, any connection): the link's call that
// waits (for the lock or for a reply) ends with "abort".
std::int32_t Vxi11Links_abort(Vxi11Links* links, std::uint32_t lid);
// Every waiting call ends; new calls fail. For the server's stop.
void Vxi11Links_stop(Vxi11Links* links);
// Forgets every link and the stop (a server started again).
void Vxi11Links_reset(Vxi11Links* links);

// ---- template body ----

template <typename Each>
void Vxi11_splitMessages(std::string_view text, Each each) {
  std::size_t start = 0;
  std::size_t i = 0;
  char quote = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;  // a doubled quote reopens at once
      ++i;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      ++i;
      continue;
    }
    if (c == '#' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
      // #<n><n digits of length><bytes>: the bytes may hold anything.
      const std::size_t digits = static_cast<std::size_t>(text[i + 1] - '0');
      std::size_t length = 0;
      std::size_t j = i + 2;
      for (; j < text.size() && j < i + 2 + digits && text[j] >= '0' && text[j] <= '9'; ++j) {
        length = length * 10 + static_cast<std::size_t>(text[j] - '0');
      }
      i = j + std::min(length, text.size() - j);
      continue;
    }
    if (c == '#' && i + 1 < text.size() && text[i + 1] == '0') {
      i = text.size();  // an indefinite block runs to the end
      continue;
    }
    if (c == '\n' || c == '\r') {
      if (i > start) each(text.substr(start, i - start));
      start = i + 1;
    }
    ++i;
  }
  if (start < text.size()) each(text.substr(start));
}
