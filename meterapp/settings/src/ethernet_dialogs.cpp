/*
 * Runs the Ethernet information and settings dialogs for eth0 from one record, the file-level
 * `ethConfig`. A panel press reads the configured method and the live addresses, shows the
 * information dialog and stores the record in the same call. Configure swaps that dialog for the
 * settings dialog. There the DHCP and static radios choose which fields show, and an on-screen
 * keypad edits the static entries. Apply reads, checks and normalises the entries, writes the
 * interfaces stanza, closes both dialogs and restarts the network. Handlers get no signal data
 * except the keypad's key number, and they all work on `ethConfig`.
 */
#include "ethernet_dialogs.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dialog_support.h"
#include "log_manager.h"
#include "settings_menu.h"
#include "text_field.h"

namespace {

constexpr const char* kInfoFile = "ethInfoDialog.ui";
constexpr const char* kSettingsFile = "ethSettingsDialog.ui";
constexpr const char* kInterface = "eth0";
// The alias interface whose address the information dialog shows as the fixed one.
constexpr const char* kAliasInterface = "eth0:0";
constexpr const char* kDefaultNetmask = "255.255.255.0";
// The shortest dotted quad ("1.2.3.4").
constexpr std::size_t kMinAddressLength = 7;

// The record of the open dialogs (information, then settings).
std::unique_ptr<ETHCONFIG_S> ethConfig;

// Pairs a builder id with the record field it fills, as a pointer to member, so that one loop can
// fill every field.
struct WidgetSlot {
  const char* id;
  GtkWidget* ETHCONFIG_S::*member;
};

constexpr WidgetSlot kInfoWidgets[] = {
    {"ethInfoDialog", &ETHCONFIG_S::infoDialog},
    {"ethInfoTable", &ETHCONFIG_S::infoTable},
    {"ethInfoLabelIP1", &ETHCONFIG_S::infoLabelIP1},
    {"ethInfoLabelIP2", &ETHCONFIG_S::infoLabelIP2},
    {"ethInfoLabelStaticIP1", &ETHCONFIG_S::infoLabelStaticIP1},
    {"ethInfoLabelStaticIP2", &ETHCONFIG_S::infoLabelStaticIP2},
    {"ethInfoDialog_ok", &ETHCONFIG_S::infoOk},
    {"ethInfoDialog_configure", &ETHCONFIG_S::infoConfigure},
};

constexpr WidgetSlot kSettingsWidgets[] = {
    {"ethSettingsDialog", &ETHCONFIG_S::settingsDialog},
    {"ethSettingsLabelMethod", &ETHCONFIG_S::labelMethod},
    {"ethSettingsRadioButton1", &ETHCONFIG_S::radioDhcp},
    {"ethSettingsRadioButton2", &ETHCONFIG_S::radioStatic},
    {"ethSettingsLabelAddress", &ETHCONFIG_S::labelAddress},
    {"ethSettingsEntryAddress", &ETHCONFIG_S::entryAddress},
    {"ethSettingsTextAddress", &ETHCONFIG_S::textAddress},
    {"ethSettingsLabelNetMask", &ETHCONFIG_S::labelNetmask},
    {"ethSettingsEntryNetMask", &ETHCONFIG_S::entryNetmask},
    {"ethSettingsTextNetMask", &ETHCONFIG_S::textNetmask},
    {"ethSettingsLabelGateway", &ETHCONFIG_S::labelGateway},
    {"ethSettingsEntryGateway", &ETHCONFIG_S::entryGateway},
    {"ethSettingsTextGateway", &ETHCONFIG_S::textGateway},
    {"ethSettingsDialog_apply", &ETHCONFIG_S::apply},
    {"ethSettingsDialog_cancel", &ETHCONFIG_S::cancel},
    {"ethSettingsLabelStatus", &ETHCONFIG_S::status},
};

struct KeypadButton {
  const char* id;
  int key;
};

// Each button sends its key number as signal data. A digit's number is ethKey0 plus the digit, and
// onKey turns it back into a character.
constexpr KeypadButton kKeypadButtons[] = {
    {"numKeypadButton0", ethKey0},         {"numKeypadButton1", ethKey0 + 1},
    {"numKeypadButton2", ethKey0 + 2},     {"numKeypadButton3", ethKey0 + 3},
    {"numKeypadButton4", ethKey0 + 4},     {"numKeypadButton5", ethKey0 + 5},
    {"numKeypadButton6", ethKey0 + 6},     {"numKeypadButton7", ethKey0 + 7},
    {"numKeypadButton8", ethKey0 + 8},     {"numKeypadButton9", ethKey0 + 9},
    {"numKeypadButtonPeriod", ethKeyPeriod}, {"numKeypadButtonBackspace", ethKeyBackspace},
    {"numKeypadButtonClear", ethKeyClear}, {"numKeypadButtonNext", ethKeyNext},
};

template <std::size_t N>
bool loadWidgets(GtkBuilder* builder, ETHCONFIG_S* config, const WidgetSlot (&slots)[N]) {
  bool complete = true;
  // The loop never stops early: every field is set, to null when its object is missing, and each
  // missing id is logged.
  for (const auto& slot : slots) {
    config->*slot.member = DialogSupport_widget(builder, slot.id);
    complete = complete && config->*slot.member != nullptr;
  }
  return complete;
}

void destroy(GtkWidget*& widget) {
  if (widget == nullptr) return;
  // The field is cleared before the destroy, so the record never holds a destroyed widget and a
  // second call does nothing.
  GtkWidget* shown = widget;
  widget = nullptr;
  gtk_widget_destroy(shown);
}

void closeAll() {
  if (!ethConfig) return;
  // The record is taken out of `ethConfig` first, so handlers and EthernetDialogs_current see no
  // record while the windows are destroyed. It is freed on return, and either dialog may already
  // be null.
  std::unique_ptr<ETHCONFIG_S> record = std::move(ethConfig);
  destroy(record->infoDialog);
  destroy(record->settingsDialog);
}

gboolean onDelete(GtkWidget*, GdkEvent*, gpointer) {
  closeAll();
  // TRUE keeps GTK from destroying the window itself, since closeAll already did.
  return TRUE;
}

std::string entryText(GtkWidget* entry) { return gtk_entry_get_text(GTK_ENTRY(entry)); }

bool isStaticChosen(const ETHCONFIG_S* c) { return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(c->radioStatic)) != FALSE; }

void setButtonsSensitive(ETHCONFIG_S* c, bool on) {
  gtk_widget_set_sensitive(c->apply, on ? TRUE : FALSE);
  gtk_widget_set_sensitive(c->cancel, on ? TRUE : FALSE);
}

// DHCP shows the addresses the server gave as plain texts; static shows the
// entries the keypad edits.
void showMethod(ETHCONFIG_S* c) {
  const bool isStatic = isStaticChosen(c);
  c->newIp.method = isStatic ? INET_METHOD_STATIC : INET_METHOD_DHCP;
  GtkWidget* entries[] = {c->entryAddress, c->entryNetmask, c->entryGateway};
  GtkWidget* texts[] = {c->textAddress, c->textNetmask, c->textGateway};
  const IpText* dhcp[] = {&c->ipDhcp.address, &c->ipDhcp.netmask, &c->ipDhcp.gateway};
  for (int i = 0; i < 3; ++i) {
    gtk_widget_set_visible(entries[i], isStatic);
    gtk_editable_set_editable(GTK_EDITABLE(entries[i]), isStatic);
    gtk_widget_set_visible(texts[i], !isStatic);
    // The DHCP labels are refilled on each switch, even while they are hidden in static mode.
    gtk_label_set_text(GTK_LABEL(texts[i]), dhcp[i]->data());
  }
  // Switching to static with no entry chosen points the keypad at the address. Switching to DHCP
  // drops the target, and onKey then ignores every key.
  if (isStatic && c->keypad.target == nullptr) EthSettings_selectTarget(c, c->entryAddress);
  if (!isStatic) c->keypad.target = nullptr;
}

void onMethodToggled(GtkToggleButton* button, gpointer) {
  // Both radios report each switch, including the one turned off. Only the one turned on goes on,
  // so each switch is laid out once.
  if (ethConfig == nullptr || gtk_toggle_button_get_active(button) == FALSE) return;
  DialogSupport_setStatus(ethConfig->status, "");
  showMethod(ethConfig.get());
}

gboolean onEntryPressed(GtkWidget* entry, GdkEvent*, gpointer) {
  if (ethConfig != nullptr) EthSettings_selectTarget(ethConfig.get(), entry);
  // FALSE lets GTK handle the press as usual after the keypad has been pointed at this entry.
  return FALSE;
}

void setTargetText(ETHCONFIG_S* c, const std::string& text) {
  gtk_entry_set_text(GTK_ENTRY(c->keypad.target), text.c_str());
  // keypad.length follows the entry's text, and the cursor goes to the end.
  c->keypad.length = static_cast<int>(text.size());
  gtk_editable_set_position(GTK_EDITABLE(c->keypad.target), -1);
}

GtkWidget* nextEntry(const ETHCONFIG_S* c, GtkWidget* entry) {
  if (entry == c->entryAddress) return c->entryNetmask;
  if (entry == c->entryNetmask) return c->entryGateway;
  // The order is address, netmask, gateway and back to address; any other widget leads to the
  // address.
  return c->entryAddress;
}

void onKey(GtkWidget*, gpointer data) {
  ETHCONFIG_S* c = ethConfig.get();
  if (c == nullptr || c->keypad.target == nullptr) return;
  const int key = GPOINTER_TO_INT(data);
  std::string text = entryText(c->keypad.target);
  switch (key) {
    case ethKeyBackspace:
      // Backspace on an empty entry changes nothing but still rewrites it.
      if (!text.empty()) text.pop_back();
      break;
    case ethKeyClear:
      text.clear();
      break;
    case ethKeyNext:
      EthSettings_selectTarget(c, nextEntry(c, c->keypad.target));
      // Next only moves the keypad to another entry; no text changes.
      return;
    default:
      // Digits and the period stop at kEthKeypadMaxLength characters. Example: key ethKey0 + 7
      // gives '0' + 7, which appends '7'.
      if (text.size() >= static_cast<std::size_t>(kEthKeypadMaxLength)) return;
      text += key == ethKeyPeriod ? '.' : static_cast<char>('0' + key - ethKey0);
      break;
  }
  setTargetText(c, text);
}

// The first edited value that is set but invalid, or nullptr.
GtkWidget* firstInvalid(ETHCONFIG_S* c) {
  const std::string_view address = TextField_view(c->newIp.address);
  const std::string_view netmask = TextField_view(c->newIp.netmask);
  const std::string_view gateway = TextField_view(c->newIp.gateway);
  if (!address.empty() && !c->checkIp(address)) return c->entryAddress;
  // A netmask must pass both checks, a valid address and a mask, through the functions
  // initEthConfig stored in the record.
  if (!netmask.empty() && (!c->checkIp(netmask) || !c->checkNetmask(netmask))) return c->entryNetmask;
  if (!gateway.empty() && !c->checkIp(gateway)) return c->entryGateway;
  return nullptr;
}

// Rewrites each edited value that has leading zeros in its plain decimal
// form, entry and record alike, so that the user sees what is written.
// Returns the first entry that changed, or nullptr.
GtkWidget* showPlainForms(ETHCONFIG_S* c) {
  GtkWidget* first = nullptr;
  const std::pair<IpText*, GtkWidget*> values[] = {
      {&c->newIp.address, c->entryAddress}, {&c->newIp.netmask, c->entryNetmask}, {&c->newIp.gateway, c->entryGateway}};
  for (const auto& [value, entry] : values) {
    // Text that is already plain comes back unchanged and is skipped. Only values that passed
    // firstInvalid reach here.
    const std::string plain = plain_ip(TextField_view(*value));
    if (plain == TextField_view(*value)) continue;
    TextField_copy(*value, plain);
    if (entry != nullptr) gtk_entry_set_text(GTK_ENTRY(entry), plain.c_str());
    // The first changed entry is the one the keypad moves to.
    if (first == nullptr) first = entry;
  }
  return first;
}

bool readEntries(ETHCONFIG_S* c) {
  c->newIp.method = isStaticChosen(c) ? INET_METHOD_STATIC : INET_METHOD_DHCP;
  // DHCP reads no entries, so the edited address fields keep what they held.
  if (c->newIp.method != INET_METHOD_STATIC) return true;
  // The copies stop at the first one that fails, and Apply then points the keypad at the address
  // entry.
  return TextField_copy(c->newIp.address, entryText(c->entryAddress)) &&
         TextField_copy(c->newIp.netmask, entryText(c->entryNetmask)) &&
         TextField_copy(c->newIp.gateway, entryText(c->entryGateway));
}

// The network comes up some time after the restart: a static address that is
// still missing then gets one more restart.
gboolean recheckAddress(gpointer) {
  if (get_ip_address(kInterface).empty()) {
    DIAGNOSTIC("%s has no address after the restart: restarting the network again\n", kInterface);
    network_restart();
  }
  // The timer fires once and restarts the network at most once more. It needs no record, because
  // the dialogs are gone by then.
  return G_SOURCE_REMOVE;
}

void onApply(GtkWidget*, gpointer) {
  ETHCONFIG_S* c = ethConfig.get();
  if (c == nullptr) return;
  // Both buttons stay insensitive while Apply works. Every path that keeps the dialog open makes
  // them sensitive again.
  setButtonsSensitive(c, false);
  DialogSupport_setStatus(c->status, "");
  if (!readEntries(c)) {
    EthSettings_selectTarget(c, c->entryAddress);
    setButtonsSensitive(c, true);
    return;
  }
  if (c->newIp.method == INET_METHOD_STATIC) {
    if (GtkWidget* invalid = firstInvalid(c)) {
      EthSettings_selectTarget(c, invalid);
      setButtonsSensitive(c, true);
      return;
    }
    // "192.168.001.010" means 192.168.1.10 to the user but 192.168.1.8 to
    // the network scripts: the plain form is shown first, and written on
    // the next Apply.
    if (GtkWidget* changed = showPlainForms(c)) {
      // On the next Apply the values are already plain, so it goes on to the write.
      DialogSupport_setStatus(c->status, "Written without leading zeros, as shown. Press Apply to write it.");
      EthSettings_selectTarget(c, changed);
      setButtonsSensitive(c, true);
      return;
    }
  }
  // ethSetDone, and any other result not listed, goes on to the restart.
  switch (ethernetSetConfig(c)) {
    case ethSetNoAddress:
      DialogSupport_setStatus(c->status, "Enter the address for a static configuration.");
      EthSettings_selectTarget(c, c->entryAddress);
      setButtonsSensitive(c, true);
      return;
    case ethSetWriteFailed:
      USER_WARNING("The network settings could not be written\n");
      DialogSupport_setStatus(c->status, "The network settings could not be written: nothing changed.");
      setButtonsSensitive(c, true);
      return;
    default:
      break;
  }
  // The method is read before closeAll frees the record that c points to.
  const bool isStatic = c->newIp.method == INET_METHOD_STATIC;
  closeAll();
  network_restart();
  if (isStatic) g_timeout_add(kEthRecheckSeconds * 1000, recheckAddress, nullptr);
}

void onCancel(GtkWidget*, gpointer) { closeAll(); }

bool openSettings(ETHCONFIG_S* c) {
  GtkBuilder* builder = DialogSupport_load(kSettingsFile);
  if (builder == nullptr) return false;
  const bool complete = loadWidgets(builder, c, kSettingsWidgets);
  std::vector<std::pair<GtkWidget*, int>> keys;
  bool keypadComplete = true;
  // Every keypad id is looked up even after a missing one, so each missing id is logged.
  for (const auto& button : kKeypadButtons) {
    GtkWidget* widget = DialogSupport_widget(builder, button.id);
    keypadComplete = keypadComplete && widget != nullptr;
    keys.emplace_back(widget, button.key);
  }
  g_object_unref(builder);
  // Destroying the dialog also destroys any widgets found inside it. Signals are connected only
  // once everything is present.
  if (!complete || !keypadComplete) {
    destroy(c->settingsDialog);
    return false;
  }
  for (const auto& [widget, key] : keys) g_signal_connect(widget, "clicked", G_CALLBACK(onKey), GINT_TO_POINTER(key));

  // Editing starts from the static values.
  c->newIp.address = c->ipStatic.address;
  c->newIp.netmask = c->ipStatic.netmask;
  c->newIp.gateway = c->ipStatic.gateway;
  gtk_entry_set_text(GTK_ENTRY(c->entryAddress), c->newIp.address.data());
  gtk_entry_set_text(GTK_ENTRY(c->entryNetmask), c->newIp.netmask.data());
  gtk_entry_set_text(GTK_ENTRY(c->entryGateway), c->newIp.gateway.data());
  for (GtkWidget* entry : {c->entryAddress, c->entryNetmask, c->entryGateway}) {
    // Entries refuse more than kEthKeypadMaxLength characters typed directly, the same cap the
    // keypad keeps.
    gtk_entry_set_max_length(GTK_ENTRY(entry), kEthKeypadMaxLength);
    g_signal_connect(entry, "button-press-event", G_CALLBACK(onEntryPressed), nullptr);
  }
  // The radio is set before its handlers are connected, so this does not run onMethodToggled;
  // showMethod below does the first layout.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(c->method == INET_METHOD_STATIC ? c->radioStatic : c->radioDhcp), TRUE);
  g_signal_connect(c->radioDhcp, "toggled", G_CALLBACK(onMethodToggled), nullptr);
  g_signal_connect(c->radioStatic, "toggled", G_CALLBACK(onMethodToggled), nullptr);
  g_signal_connect(c->apply, "clicked", G_CALLBACK(onApply), nullptr);
  g_signal_connect(c->cancel, "clicked", G_CALLBACK(onCancel), nullptr);
  g_signal_connect(c->settingsDialog, "delete-event", G_CALLBACK(onDelete), nullptr);
  DialogSupport_present(c->settingsDialog);
  DialogSupport_setStatus(c->status, "");
  // This is called after present, because the show_all in present would otherwise show again the
  // fields that showMethod hides.
  showMethod(c);
  return true;
}

void onInfoOk(GtkWidget*, gpointer) { closeAll(); }

void onConfigure(GtkWidget*, gpointer) {
  ETHCONFIG_S* c = ethConfig.get();
  if (c == nullptr) return;
  // The information dialog goes first. If the settings dialog cannot open, the whole record ends,
  // so the next press starts afresh.
  destroy(c->infoDialog);
  if (!openSettings(c)) closeAll();
}

bool openInfo(ETHCONFIG_S* c) {
  GtkBuilder* builder = DialogSupport_load(kInfoFile);
  if (builder == nullptr) return false;
  const bool complete = loadWidgets(builder, c, kInfoWidgets);
  g_object_unref(builder);
  if (!complete) {
    destroy(c->infoDialog);
    return false;
  }
  gtk_label_set_text(GTK_LABEL(c->infoLabelIP1), "IP Addr");
  // The label is empty when the interface has no address.
  gtk_label_set_text(GTK_LABEL(c->infoLabelIP2), get_ip_address(kInterface).c_str());
  gtk_label_set_text(GTK_LABEL(c->infoLabelStaticIP1), "IP Addr\n(Fixed)");
  gtk_label_set_text(GTK_LABEL(c->infoLabelStaticIP2), get_ip_address(kAliasInterface).c_str());
  g_signal_connect(c->infoOk, "clicked", G_CALLBACK(onInfoOk), nullptr);
  g_signal_connect(c->infoConfigure, "clicked", G_CALLBACK(onConfigure), nullptr);
  g_signal_connect(c->infoDialog, "delete-event", G_CALLBACK(onDelete), nullptr);
  DialogSupport_present(c->infoDialog);
  return true;
}

void copyIp(IpText& field, const std::string& text) {
  // A text that does not fit leaves the field empty rather than cut short.
  if (!TextField_copy(field, text)) field[0] = '\0';
}

}  // namespace

std::unique_ptr<ETHCONFIG_S> initEthConfig() {
  auto c = DialogSupport_newRecord<ETHCONFIG_S>(__func__, "ethConfig");
  // The checks are reached through the record, which is how firstInvalid calls them.
  c->checkIp = validate_ip;
  c->checkNetmask = validate_netmask;
  // UNKNOWN stays when the interfaces file cannot be read or has no stanza for the interface. The
  // read's result is not checked here.
  c->method = INET_METHOD_UNKNOWN;
  ethernetGetConfig(c.get());
  return c;
}

int ethernetGetConfig(ETHCONFIG_S* config) {
  IpText address{};
  IpText netmask{};
  IpText gateway{};
  const int result = get_conf_inet(kInterface, config->method, address, netmask, gateway);
  // Live values fill the static set when the stanza is static, and otherwise the DHCP set,
  // including for an unknown method.
  ETHCONFIG_IP_S& live = config->method == INET_METHOD_STATIC ? config->ipStatic : config->ipDhcp;
  copyIp(live.address, get_ip_address(kInterface));
  copyIp(live.netmask, get_netmask(kInterface));
  copyIp(live.gateway, get_gateway(kInterface));
  // A static interface that is not up yet still has its configured values.
  if (config->method == INET_METHOD_STATIC) {
    if (live.address[0] == '\0') live.address = address;
    if (live.netmask[0] == '\0') live.netmask = netmask;
    if (live.gateway[0] == '\0') live.gateway = gateway;
  }
  return result;
}

int ethernetSetConfig(ETHCONFIG_S* config) {
  ETHCONFIG_NEWIP_S& edited = config->newIp;
  if (edited.method == INET_METHOD_DHCP) {
    // The record's method changes only after a write that succeeds.
    if (set_conf_inet(kInterface, INET_METHOD_DHCP, "", "", "") != 0) return ethSetWriteFailed;
    config->method = INET_METHOD_DHCP;
    return ethSetDone;
  }
  // Fewer than 7 characters, such as "" or "1.2.3.", cannot be an address. In that case the edit's
  // method goes back to the current one.
  if (std::strlen(edited.address.data()) < kMinAddressLength) {
    edited.method = config->method;
    return ethSetNoAddress;
  }
  if (edited.netmask[0] == '\0') TextField_copy(edited.netmask, kDefaultNetmask);
  config->ipStatic.address = edited.address;
  config->ipStatic.netmask = edited.netmask;
  config->ipStatic.gateway = edited.gateway;
  // ipStatic already holds the new values at this point. If the write fails, the method stays as
  // it was.
  if (set_conf_inet(kInterface, INET_METHOD_STATIC, config->ipStatic.address.data(), config->ipStatic.netmask.data(),
                    config->ipStatic.gateway.data()) != 0) {
    return ethSetWriteFailed;
  }
  config->method = INET_METHOD_STATIC;
  return ethSetDone;
}

GtkWidget* ethConfig_Dialog_ButtonCreate() {
  return DialogSupport_pictureButton("Ethernet.png", "Ethernet button", "Ethernet settings",
                                     G_CALLBACK(ethInfoDialog_ButtonCallback));
}

void ethInfoDialog_ButtonCallback(GtkWidget*, gpointer) {
  if (!AppSettingsMenu_guiReady()) return;
  if (ethConfig) {
    // A second press raises the dialog that is open, preferring the settings dialog over the
    // information dialog.
    GtkWidget* open = ethConfig->settingsDialog != nullptr ? ethConfig->settingsDialog : ethConfig->infoDialog;
    if (open != nullptr) gtk_window_present(GTK_WINDOW(open));
    return;
  }
  auto record = initEthConfig();
  // The record is kept, and the panel hidden, only once the information dialog is up.
  if (!openInfo(record.get())) return;
  ethConfig = std::move(record);
  AppSettingsMenu_hide();
}

void EthSettings_selectTarget(ETHCONFIG_S* config, GtkWidget* entry) {
  if (entry == nullptr) return;
  config->keypad.target = entry;
  // length follows the entry's current text. The whole text is selected to mark which entry the
  // keypad now edits.
  config->keypad.length = static_cast<int>(std::strlen(gtk_entry_get_text(GTK_ENTRY(entry))));
  gtk_editable_select_region(GTK_EDITABLE(entry), 0, -1);
}

ETHCONFIG_S* EthernetDialogs_current() { return ethConfig.get(); }
