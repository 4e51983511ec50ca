// The links of the VXI-11 server: see vxi11_links.h.
#include "vxi11_links.h"

#include <cctype>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;
using Guard = std::unique_lock<std::mutex>;

constexpr int kQueryInterrupted = -410;
constexpr int kInputBufferOverrun = -363;

// The client's time-out is capped at maxWaitMs. For example, ms 5000 with maxWaitMs 100 gives a
// deadline 100 ms ahead. With the default 0xFFFFFFFF the client's own value stands, and ms 0 gives
// a deadline that has already passed.
Clock::time_point deadlineAfter(const Vxi11Links* links, std::uint32_t ms) {
  return Clock::now() + std::chrono::milliseconds(std::min(ms, links->maxWaitMs));
}

// Id 0 marks a free slot, so lid 0 must find nothing; otherwise it would match the first free
// slot. The search walks all kVxi11MaxLinks slots.
Vxi11Link* findLink(Vxi11Links* links, std::uint32_t lid) {
  if (lid == 0) return nullptr;
  for (auto& link : links->links) {
    if (link.id == lid) return &link;
  }
  return nullptr;
}

// The link `lid` of this connection, or null: a link is used only over the
// connection that made it.
Vxi11Link* ownLink(Vxi11Links* links, std::uint64_t connection, std::uint32_t lid) {
  Vxi11Link* link = findLink(links, lid);
  if (link == nullptr || link->connection != connection) return nullptr;
  // An abort ends the call it found waiting; it does not wait for the next.
  link->abortRequested = false;
  // The link is returned only after any abort left over from an earlier call is cleared, so a
  // fresh call starts unaborted.
  return link;
}

// Waits until `predicate` holds, the deadline passes, the link is aborted or
// the server stops. VXI11_NO_ERROR when the predicate holds.
template <typename Predicate>
std::int32_t waitFor(Vxi11Links* links, Guard& guard, std::uint32_t lid, Clock::time_point deadline,
                     std::int32_t timeoutError, Predicate predicate) {
  // The link is looked up again on every pass because the mutex is released while waiting. Destroy
  // or dropConnection may free the slot meanwhile, so no pointer is kept across a wait.
  for (;;) {
    Vxi11Link* link = findLink(links, lid);
    if (links->stopping || link == nullptr) return VXI11_IO_ERROR;
    // The abort flag is consumed here, so it ends only this one waiting call.
    if (link->abortRequested) {
      link->abortRequested = false;
      return VXI11_ABORT;
    }
    if (predicate()) return VXI11_NO_ERROR;
    // wait_until releases `guard` while blocked; a spurious or unrelated wake-up just loops. On
    // time-out the predicate gets one last look, so a change that came with the deadline still
    // succeeds.
    if (links->changed.wait_until(guard, deadline) == std::cv_status::timeout) {
      link = findLink(links, lid);
      if (link != nullptr && predicate()) return VXI11_NO_ERROR;
      return timeoutError;
    }
  }
}

// May link `lid` use the device now? Another link's lock makes it wait up
// to the lock time-out with waitlock, and refuses at once without.
std::int32_t waitForAccess(Vxi11Links* links, Guard& guard, std::uint32_t lid, std::uint32_t flags,
                           std::uint32_t lockTimeoutMs) {
  // A link may go ahead when nobody holds the device lock or it holds the lock itself; a holder
  // relocking passes at once.
  auto free = [links, lid] { return links->lockOwner == 0 || links->lockOwner == lid; };
  if (free()) return VXI11_NO_ERROR;
  if ((flags & kVxi11FlagWaitLock) == 0) return VXI11_LOCKED_BY_ANOTHER;
  // With waitlock the call waits up to lockTimeoutMs, capped by maxWaitMs; on expiry it fails as
  // "locked by another", not as an I/O time-out.
  return waitFor(links, guard, lid, deadlineAfter(links, lockTimeoutMs), VXI11_LOCKED_BY_ANOTHER, free);
}

// The slot goes back to the free state (id 0) and any device lock it held is dropped. Waiters are
// woken so lock waiters retry and this link's own waiters see it gone.
void releaseLink(Vxi11Links* links, Vxi11Link* link) {
  if (links->lockOwner == link->id) links->lockOwner = 0;
  *link = Vxi11Link{};
  links->changed.notify_all();
}

// Runs the messages of one END-terminated write through the instrument,
// without the links' lock, and gives the link their replies.
void executeMessage(Vxi11Links* links, Guard& guard, std::uint32_t lid, std::string message) {
  // The hooks are copied and the mutex dropped so a slow instrument does not hold up other links
  // or an abort. Because the link may vanish meanwhile, it is found again by id afterwards.
  std::string reply;
  const Vxi11Instrument instrument = links->instrument;
  guard.unlock();
  if (instrument.execute != nullptr) {
    Vxi11_splitMessages(message, [&](std::string_view one) { instrument.execute(instrument.user, one, &reply); });
  }
  guard.lock();
  Vxi11Link* link = findLink(links, lid);
  if (link == nullptr) return;
  // Replies are cut to what fits under kVxi11MaxOutput. For example, 65000 bytes unread and a
  // 1000-byte reply leave room for 536, so only the first 536 bytes are kept. The inner min keeps
  // the subtraction from wrapping.
  const std::size_t room = kVxi11MaxOutput - std::min(kVxi11MaxOutput, link->output.size());
  link->output.append(reply, 0, std::min(room, reply.size()));
  // This wakes a device_read waiting for output.
  links->changed.notify_all();
}

// The mutex is released around the hook, so a caller must look up its link again before using it
// after this.
void pushError(Vxi11Links* links, Guard& guard, int code) {
  const Vxi11Instrument instrument = links->instrument;
  if (instrument.pushError == nullptr) return;
  guard.unlock();
  instrument.pushError(instrument.user, code);
  guard.lock();
}

}  // namespace

// The prefix is matched case-insensitively, followed by 1 to 9 ASCII digits. "INST0" and "inst12"
// pass; "inst", "inst0a" and a ten-digit suffix fail.
bool Vxi11_isDeviceName(std::string_view device) {
  constexpr std::string_view kPrefix = "inst";
  if (device.size() <= kPrefix.size() || device.size() > kPrefix.size() + 9) return false;
  for (std::size_t i = 0; i < kPrefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(device[i])) != kPrefix[i]) return false;
  }
  for (std::size_t i = kPrefix.size(); i < device.size(); ++i) {
    if (device[i] < '0' || device[i] > '9') return false;
  }
  return true;
}

Vxi11CreateResult Vxi11Links_create(Vxi11Links* links, std::uint64_t connection, std::int32_t clientId, bool lockDevice,
                                    std::uint32_t lockTimeoutMs, std::string_view device) {
  Guard guard(links->lock);
  if (links->stopping) return {VXI11_IO_ERROR, 0};
  if (!Vxi11_isDeviceName(device)) return {VXI11_INVALID_ADDRESS, 0};
  // The first free slot is taken; with all kVxi11MaxLinks slots in use the call fails with "out of
  // resources".
  Vxi11Link* slot = nullptr;
  for (auto& link : links->links) {
    if (link.id == 0) {
      slot = &link;
      break;
    }
  }
  if (slot == nullptr) return {VXI11_OUT_OF_RESOURCES, 0};
  // Link ids are not reused soon, so that a stale id finds nothing.
  std::uint32_t id = links->nextId;
  while (id == 0 || findLink(links, id) != nullptr) ++id;
  // Ids rise from nextId and wrap after 0xFFFFFFFF; the loop above skips 0 and any id still in
  // use.
  links->nextId = id + 1;
  slot->id = id;
  slot->connection = connection;
  slot->clientId = clientId;
  // create_link's lock always waits, whatever the flags. On failure the fresh slot is freed, so a
  // failed create leaves no link behind. The link is looked up again because the wait released the
  // mutex.
  if (lockDevice) {
    const std::int32_t error = waitForAccess(links, guard, id, kVxi11FlagWaitLock, lockTimeoutMs);
    Vxi11Link* link = findLink(links, id);
    if (error != VXI11_NO_ERROR) {
      if (link != nullptr) releaseLink(links, link);
      return {error, 0};
    }
    links->lockOwner = id;
  }
  return {VXI11_NO_ERROR, id};
}

// Only the connection that made a link can destroy it; another connection gets "invalid link".
std::int32_t Vxi11Links_destroy(Vxi11Links* links, std::uint64_t connection, std::uint32_t lid) {
  Guard guard(links->lock);
  Vxi11Link* link = ownLink(links, connection, lid);
  if (link == nullptr) return VXI11_INVALID_LINK;
  releaseLink(links, link);
  return VXI11_NO_ERROR;
}

// Every link this connection made is released, so its device lock goes too, and waiters on that
// lock are woken.
void Vxi11Links_dropConnection(Vxi11Links* links, std::uint64_t connection) {
  Guard guard(links->lock);
  for (auto& link : links->links) {
    if (link.id != 0 && link.connection == connection) releaseLink(links, &link);
  }
}

std::size_t Vxi11Links_count(Vxi11Links* links) {
  Guard guard(links->lock);
  std::size_t n = 0;
  for (const auto& link : links->links) n += link.id != 0 ? 1 : 0;
  return n;
}

Vxi11WriteResult Vxi11Links_write(Vxi11Links* links, std::uint64_t connection, std::uint32_t lid,
                                  std::uint32_t /*ioTimeoutMs*/, std::uint32_t lockTimeoutMs, std::uint32_t flags,
                                  std::string_view data) {
  Guard guard(links->lock);
  // ownLink also clears an abort left over from before.
  if (ownLink(links, connection, lid) == nullptr) return {VXI11_INVALID_LINK, 0};
  if (const std::int32_t error = waitForAccess(links, guard, lid, flags, lockTimeoutMs); error != VXI11_NO_ERROR) {
    return {error, 0};
  }
  // waitForAccess may have waited unlocked, so the link is found again.
  Vxi11Link* link = findLink(links, lid);
  if (link == nullptr) return {VXI11_IO_ERROR, 0};
  // The whole write is always reported as taken, even when it is discarded or part of an overrun.
  const auto size = static_cast<std::uint32_t>(data.size());
  if (link->discarding) {
    // The rest of an overrun message goes, up to its END.
    if ((flags & kVxi11FlagEnd) != 0) link->discarding = false;
    return {VXI11_NO_ERROR, size};
  }
  // Overrun example: 16000 bytes gathered plus 500 more passes 16384, so the gathered part is
  // dropped. Without END, writes are skipped until one carries END; with END this message is
  // simply lost. In both cases the error goes to the instrument's queue, and the call still
  // returns no error.
  if (link->input.size() + data.size() > kVxi11MaxMessage) {
    link->input.clear();
    link->discarding = (flags & kVxi11FlagEnd) == 0;
    pushError(links, guard, kInputBufferOverrun);
    return {VXI11_NO_ERROR, size};
  }
  link->input.append(data);
  // Without END the bytes only wait for the rest of the message.
  if ((flags & kVxi11FlagEnd) == 0) return {VXI11_NO_ERROR, size};
  // The buffer is moved out and then cleared, since a moved-from string's contents are not
  // guaranteed empty.
  std::string message = std::move(link->input);
  link->input.clear();
  if (!link->output.empty()) {
    // A new program message before the last reply was read: IEEE 488.2
    // discards the reply and reports the interrupted query.
    link->output.clear();
    pushError(links, guard, kQueryInterrupted);
  }
  // The write returns only after the instrument has run the message and its replies are buffered.
  executeMessage(links, guard, lid, std::move(message));
  return {VXI11_NO_ERROR, size};
}

Vxi11ReadResult Vxi11Links_read(Vxi11Links* links, std::uint64_t connection, std::uint32_t lid,
                                std::uint32_t requestSize, std::uint32_t ioTimeoutMs, std::uint32_t lockTimeoutMs,
                                std::uint32_t flags, std::uint8_t termChar) {
  Vxi11ReadResult result;
  Guard guard(links->lock);
  if (ownLink(links, connection, lid) == nullptr) {
    result.error = VXI11_INVALID_LINK;
    return result;
  }
  // The I/O deadline starts before the lock wait, so time spent waiting for the lock also counts
  // against the I/O time-out.
  const Clock::time_point ioDeadline = deadlineAfter(links, ioTimeoutMs);
  if (const std::int32_t error = waitForAccess(links, guard, lid, flags, lockTimeoutMs); error != VXI11_NO_ERROR) {
    result.error = error;
    return result;
  }
  // The call waits until this link has unread output; with none by the deadline it fails with an
  // I/O time-out.
  result.error = waitFor(links, guard, lid, ioDeadline, VXI11_IO_TIMEOUT, [links, lid] {
    const Vxi11Link* link = findLink(links, lid);
    return link != nullptr && !link->output.empty();
  });
  if (result.error != VXI11_NO_ERROR) return result;
  // The predicate held only with the link present, and the mutex has been held since, so the link
  // is there.
  Vxi11Link* link = findLink(links, lid);
  // At most the buffered bytes, requestSize and kVxi11MaxReadSize are taken, whichever is
  // smallest.
  std::size_t take = std::min<std::size_t>({link->output.size(), requestSize, kVxi11MaxReadSize});
  // The read stops after the first term char within `take`. For example, output "1.23\n4.56\n"
  // with termChar '\n' and requestSize 100 gives at 4, take 5, and data "1.23\n". The reason is
  // TERMCHAR only, since bytes remain and take is not 100.
  if ((flags & kVxi11FlagTermCharSet) != 0) {
    const std::size_t at = link->output.find(static_cast<char>(termChar));
    if (at != std::string::npos && at < take) {
      take = at + 1;
      result.reason |= kVxi11ReasonTermChar;
    }
  }
  result.data.assign(link->output, 0, take);
  link->output.erase(0, take);
  // END is set once the buffer is emptied; otherwise REQCNT is set when exactly requestSize bytes
  // went. A read cut only by kVxi11MaxReadSize sets neither.
  if (link->output.empty()) {
    result.reason |= kVxi11ReasonEnd;
  } else if (take == requestSize) {
    result.reason |= kVxi11ReasonRequestCount;
  }
  // A zero-size read returns no bytes, leaves the reply buffered and reports only REQCNT.
  if (requestSize == 0) result.reason = kVxi11ReasonRequestCount;
  return result;
}

Vxi11StbResult Vxi11Links_readStb(Vxi11Links* links, std::uint64_t connection, std::uint32_t lid, std::uint32_t flags,
                                  std::uint32_t lockTimeoutMs) {
  Guard guard(links->lock);
  if (ownLink(links, connection, lid) == nullptr) return {VXI11_INVALID_LINK, 0};
  if (const std::int32_t error = waitForAccess(links, guard, lid, flags, lockTimeoutMs); error != VXI11_NO_ERROR) {
    return {error, 0};
  }
  const Vxi11Link* link = findLink(links, lid);
  // MAV comes from this link's own buffer, read under the mutex before it is released for the
  // status-byte hook.
  const bool mav = link != nullptr && !link->output.empty();
  const Vxi11Instrument instrument = links->instrument;
  guard.unlock();
  std::uint8_t stb = instrument.statusByte != nullptr ? instrument.statusByte(instrument.user) : 0;
  constexpr std::uint8_t kMav = 0x10;
  // The instrument's bit 0x10 is replaced by this link's MAV. For example, 0x04 from the
  // instrument with output pending gives 0x14, and 0x14 with nothing pending gives 0x04.
  stb = static_cast<std::uint8_t>(mav ? (stb | kMav) : (stb & ~kMav));
  return {VXI11_NO_ERROR, stb};
}

std::int32_t Vxi11Links_generic(Vxi11Links* links, std::uint64_t connection, std::uint32_t lid, Vxi11Generic call,
                                std::uint32_t flags, std::uint32_t lockTimeoutMs) {
  Guard guard(links->lock);
  if (ownLink(links, connection, lid) == nullptr) return VXI11_INVALID_LINK;
  if (const std::int32_t error = waitForAccess(links, guard, lid, flags, lockTimeoutMs); error != VXI11_NO_ERROR) {
    return error;
  }
  Vxi11Link* link = findLink(links, lid);
  if (link == nullptr) return VXI11_IO_ERROR;
  switch (call) {
    case Vxi11Generic::clear:
      // A device clear: the half-written message and the unread replies of
      // this link go; the status and the error queue stay.
      link->input.clear();
      link->output.clear();
      link->discarding = false;
      // The wake-up lets a read waiting on this link look again; with the output gone it keeps
      // waiting until its deadline.
      links->changed.notify_all();
      break;
    case Vxi11Generic::remote:
      // The remote flag is only recorded here; nothing else in this file reads it.
      link->remote = true;
      break;
    case Vxi11Generic::local:
      link->remote = false;
      break;
    case Vxi11Generic::trigger:
      // The meter measures continuously: a group execute trigger has nothing
      // to start.
      break;
  }
  return VXI11_NO_ERROR;
}

std::int32_t Vxi11Links_lock(Vxi11Links* links, std::uint64_t connection, std::uint32_t lid, std::uint32_t flags,
                             std::uint32_t lockTimeoutMs) {
  Guard guard(links->lock);
  if (ownLink(links, connection, lid) == nullptr) return VXI11_INVALID_LINK;
  if (const std::int32_t error = waitForAccess(links, guard, lid, flags, lockTimeoutMs); error != VXI11_NO_ERROR) {
    return error;
  }
  // The lock wait may have run unlocked; a link destroyed meanwhile must not become the lock
  // owner.
  if (findLink(links, lid) == nullptr) return VXI11_IO_ERROR;
  // A link that already holds the lock passes the wait and simply keeps it.
  links->lockOwner = lid;
  return VXI11_NO_ERROR;
}

std::int32_t Vxi11Links_unlock(Vxi11Links* links, std::uint64_t connection, std::uint32_t lid) {
  Guard guard(links->lock);
  if (ownLink(links, connection, lid) == nullptr) return VXI11_INVALID_LINK;
  // Only the holder may unlock; an unlocked device also gives "no lock held".
  if (links->lockOwner != lid) return VXI11_NO_LOCK_HELD;
  links->lockOwner = 0;
  // This wakes lock waiters so one of them can take the lock.
  links->changed.notify_all();
  return VXI11_NO_ERROR;
}

// The connection is not checked, since abort arrives over a separate channel. The flag is set even
// when no call waits, and the link's next call clears it through ownLink.
std::int32_t Vxi11Links_abort(Vxi11Links* links, std::uint32_t lid) {
  Guard guard(links->lock);
  Vxi11Link* link = findLink(links, lid);
  if (link == nullptr) return VXI11_INVALID_LINK;
  link->abortRequested = true;
  links->changed.notify_all();
  return VXI11_NO_ERROR;
}

void Vxi11Links_stop(Vxi11Links* links) {
  Guard guard(links->lock);
  // Waiting calls wake, see this flag in waitFor and fail with an I/O error; create_link also
  // refuses while it is set.
  links->stopping = true;
  links->changed.notify_all();
}

void Vxi11Links_reset(Vxi11Links* links) {
  Guard guard(links->lock);
  // Slots, lock owner and stop flag are reset, but nextId is kept, so ids from the earlier run are
  // not handed out again at once.
  for (auto& link : links->links) link = Vxi11Link{};
  links->lockOwner = 0;
  links->stopping = false;
}
