// The announcer runs on Avahi's own threaded poll loop. Every callback of
// the client library runs on that loop's thread with the loop's lock held;
// other threads take the same lock before they touch the client.
#include "dnssd.h"

#include <mutex>

#include "system_log.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>

namespace {

constexpr std::size_t kMaxNameBytes = 63;  // one DNS label
constexpr int kRetrySeconds = 5;           // without a system bus, try again this often

struct Announcer {
  std::mutex lock;  // the record's pointers, against start and stop from other threads
  AvahiThreadedPoll* poll = nullptr;
  AvahiClient* client = nullptr;
  AvahiEntryGroup* group = nullptr;
  AvahiTimeout* retry = nullptr;
  DnsSdAnnouncement what;
  int nameIndex = 1;
  std::string announced;  // guarded by the poll's lock
  bool warnedNoDaemon = false;
};

Announcer& announcer() {
  static Announcer a;
  return a;
}

void clientCallback(AvahiClient* client, AvahiClientState state, void* userdata);

void withdraw(Announcer& a) {
  if (a.group != nullptr) avahi_entry_group_free(a.group);
  a.group = nullptr;
  a.announced.clear();
}

void addService(Announcer& a, const std::string& name, const char* type, std::uint16_t port, AvahiStringList* txt,
                int& error) {
  if (error != AVAHI_OK || port == 0) return;
  error = avahi_entry_group_add_service_strlst(a.group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags{},
                                               name.c_str(), type, nullptr, nullptr, port, txt);
}

void announce(Announcer& a, AvahiClient* client);

void groupCallback(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata) {
  auto& a = *static_cast<Announcer*>(userdata);
  if (group != a.group) return;
  switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
      DIAGNOSTIC("DNS-SD: announced as \"%s\"\n", a.announced.c_str());
      break;
    case AVAHI_ENTRY_GROUP_COLLISION: {
      // Somebody else on the network has the name: take the next one.
      ++a.nameIndex;
      DIAGNOSTIC("DNS-SD: the name is taken on the network, trying \"%s\"\n",
                 DnsSd_alternativeName(a.what.name, a.nameIndex).c_str());
      avahi_entry_group_reset(group);
      a.announced.clear();
      announce(a, avahi_entry_group_get_client(group));
      break;
    }
    case AVAHI_ENTRY_GROUP_FAILURE:
      DIAGNOSTIC("DNS-SD: announcement failed: %s\n",
                 avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group))));
      break;
    case AVAHI_ENTRY_GROUP_UNCOMMITED:
    case AVAHI_ENTRY_GROUP_REGISTERING:
    default:
      break;
  }
}

void announce(Announcer& a, AvahiClient* client) {
  constexpr int kMaxTries = 100;
  for (int tries = 0; tries < kMaxTries; ++tries) {
    if (a.group == nullptr) a.group = avahi_entry_group_new(client, groupCallback, &a);
    if (a.group == nullptr) {
      DIAGNOSTIC("DNS-SD: avahi_entry_group_new() failed: %s\n", avahi_strerror(avahi_client_errno(client)));
      return;
    }
    const std::string name = DnsSd_alternativeName(a.what.name, a.nameIndex);
    AvahiStringList* txt = avahi_string_list_new(
        "txtvers=1", ("Manufacturer=" + a.what.manufacturer).c_str(), ("Model=" + a.what.model).c_str(),
        ("SerialNumber=" + a.what.serial).c_str(), ("FirmwareVersion=" + a.what.firmware).c_str(), nullptr);
    int error = AVAHI_OK;
    addService(a, name, "_lxi._tcp", a.what.httpPort, txt, error);
    addService(a, name, "_http._tcp", a.what.httpPort, txt, error);
    addService(a, name, "_scpi-raw._tcp", a.what.scpiPort, txt, error);
    if (a.what.vxi11) addService(a, name, "_vxi-11._tcp", a.what.vxi11Port, txt, error);
    avahi_string_list_free(txt);
    if (error == AVAHI_OK) error = avahi_entry_group_commit(a.group);
    if (error == AVAHI_OK) {
      a.announced = name;
      return;
    }
    if (error != AVAHI_ERR_COLLISION) {
      DIAGNOSTIC("DNS-SD: cannot announce \"%s\": %s\n", name.c_str(), avahi_strerror(error));
      avahi_entry_group_reset(a.group);
      return;
    }
    // Another program on this device holds the name already.
    avahi_entry_group_reset(a.group);
    ++a.nameIndex;
  }
}

void warnNoDaemon(Announcer& a) {
  if (a.warnedNoDaemon) return;
  a.warnedNoDaemon = true;
  USER_WARNING("Network announcements (DNS-SD) are not available: no Avahi daemon.\n");
}

void connect(Announcer& a);

void retryConnect(AvahiTimeout* /*timeout*/, void* userdata) {
  auto& a = *static_cast<Announcer*>(userdata);
  if (a.client == nullptr) connect(a);
}

void connect(Announcer& a) {
  int error = 0;
  // NO_FAIL: without a daemon on the bus the client waits for one to appear.
  // Without a bus at all it fails: try again a little later.
  a.client = avahi_client_new(avahi_threaded_poll_get(a.poll), AVAHI_CLIENT_NO_FAIL, clientCallback, &a, &error);
  if (a.client != nullptr) return;
  if (!a.warnedNoDaemon) DIAGNOSTIC("DNS-SD: avahi_client_new() failed: %s\n", avahi_strerror(error));
  warnNoDaemon(a);
  const AvahiPoll* api = avahi_threaded_poll_get(a.poll);
  timeval when{};
  avahi_elapse_time(&when, kRetrySeconds * 1000, 0);
  if (a.retry == nullptr) {
    a.retry = api->timeout_new(api, &when, retryConnect, &a);
  } else {
    api->timeout_update(a.retry, &when);
  }
}

void clientCallback(AvahiClient* client, AvahiClientState state, void* userdata) {
  auto& a = *static_cast<Announcer*>(userdata);
  switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
      if (a.group == nullptr || avahi_entry_group_is_empty(a.group)) announce(a, client);
      break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
      // The daemon's own host name changes: announce again once it runs.
      if (a.group != nullptr) avahi_entry_group_reset(a.group);
      a.announced.clear();
      break;
    case AVAHI_CLIENT_CONNECTING:
      warnNoDaemon(a);
      break;
    case AVAHI_CLIENT_FAILURE:
      if (avahi_client_errno(client) == AVAHI_ERR_DISCONNECTED) {
        // The daemon went away: start over and announce again when it is back.
        DIAGNOSTIC("DNS-SD: the Avahi daemon went away; waiting for it\n");
        a.group = nullptr;  // freed with the client
        a.announced.clear();
        avahi_client_free(client);
        a.client = nullptr;
        connect(a);
      } else {
        DIAGNOSTIC("DNS-SD: client failure: %s\n", avahi_strerror(avahi_client_errno(client)));
      }
      break;
    default:
      break;
  }
}

}  // namespace

std::string DnsSd_instanceName(const std::string& model, const std::string& serial) { return model + " " + serial; }

std::string DnsSd_alternativeName(const std::string& base, int n) {
  if (n <= 1) return base.substr(0, kMaxNameBytes);
  const std::string suffix = " (" + std::to_string(n) + ")";
  std::size_t keep = std::min(base.size(), kMaxNameBytes - suffix.size());
  // Do not cut a UTF-8 character in two.
  while (keep > 0 && keep < base.size() && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
  return base.substr(0, keep) + suffix;
}

int DnsSd_start(const DnsSdAnnouncement& announcement) {
  DnsSd_stop();
  auto& a = announcer();
  std::lock_guard guard(a.lock);
  a.what = announcement;
  a.nameIndex = 1;
  a.warnedNoDaemon = false;
  a.poll = avahi_threaded_poll_new();
  if (a.poll == nullptr) {
    DIAGNOSTIC("DNS-SD: avahi_threaded_poll_new() failed\n");
    return -1;
  }
  avahi_threaded_poll_lock(a.poll);
  connect(a);
  avahi_threaded_poll_unlock(a.poll);
  if (avahi_threaded_poll_start(a.poll) < 0) {
    DIAGNOSTIC("DNS-SD: cannot start the announcer's thread\n");
    if (a.client != nullptr) avahi_client_free(a.client);
    a.client = nullptr;
    a.group = nullptr;
    if (a.retry != nullptr) avahi_threaded_poll_get(a.poll)->timeout_free(a.retry);
    a.retry = nullptr;
    avahi_threaded_poll_free(a.poll);
    a.poll = nullptr;
    return -1;
  }
  return 0;
}

void DnsSd_stop() {
  auto& a = announcer();
  std::lock_guard guard(a.lock);
  if (a.poll == nullptr) return;
  avahi_threaded_poll_stop(a.poll);
  if (a.retry != nullptr) avahi_threaded_poll_get(a.poll)->timeout_free(a.retry);
  a.retry = nullptr;
  // Freeing the group and the client withdraws every announcement: the
  // daemon sends the goodbye packets.
  withdraw(a);
  if (a.client != nullptr) avahi_client_free(a.client);
  a.client = nullptr;
  avahi_threaded_poll_free(a.poll);
  a.poll = nullptr;
  DIAGNOSTIC("DNS-SD: announcements withdrawn\n");
}
