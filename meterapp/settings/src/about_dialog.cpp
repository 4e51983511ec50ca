/*
 * Builds and runs the About dialog and its two text pages. A press of the panel button makes a
 * record from the meter identity and firmware text, fills the dialog from its definition and adds
 * the address rows. Only then does it store the record in the file-level `about`, in the same call
 * that presents the dialog. Every signal handler is connected with no data and works on that
 * record. At most one text page is open at a time, held in `textDialog`; opening either page
 * closes the other, and closing the main dialog closes the page first and then drops the record.
 */
#include "about_dialog.h"

#include <string>
#include <string_view>
#include <vector>

#include "atomic_file.h"
#include "dialog_support.h"
#include "lan_services.h"
#include "meter_identity.h"
#include "network.h"
#include "settings_menu.h"
#include "text_field.h"

namespace {

constexpr const char* kAboutFile = "aboutDialog.ui";
constexpr const char* kResources = "./resources/";
constexpr const char* kInterface = "eth0";
constexpr int kFirstAddressRow = 3;  // below model, serial number and firmware

// One of the two text pages: its definition, object prefix and text file.
struct TextPage {
  const char* uiFile;
  const char* dialogId;
  const char* textBufferId;
  const char* switchId;  // the button to the other page
  const char* okId;
  const char* textFile;
};

// The two pages differ only in their names and files. openTextPage tells them apart by the
// constant's address, not by its contents.
constexpr TextPage kRegulatory{"aboutDialogRegulatory.ui", "aboutDialogRegulatory", "aboutDialogRegTextbuffer",
                               "aboutDialogReg_license", "aboutDialogReg_ok", "regulatory.txt"};
constexpr TextPage kLicense{"aboutDialogLicense.ui", "aboutDialogLicense", "aboutDialogLicTextbuffer",
                            "aboutDialogLic_regulatory", "aboutDialogLic_ok", "license.txt"};

// The open dialog's record, null while no About dialog is up. Every handler reads it instead of
// signal data.
std::unique_ptr<aboutDialog> about;

// Splits on spaces only and skips runs of them: "D T  B" gives D, T and B. Tabs and newlines stay
// inside words.
std::vector<std::string_view> wordsOf(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while ((i = text.find_first_not_of(' ', i)) != std::string_view::npos) {
    // find returns npos for the last word; the min turns that into the end of the text, so substr
    // takes the rest.
    const std::size_t end = std::min(text.find(' ', i), text.size());
    words.push_back(text.substr(i, end - i));
    i = end;
  }
  return words;
}

void closeTextPage() {
  if (about == nullptr || about->textDialog == nullptr) return;
  GtkWidget* page = about->textDialog;
  // The pointer is cleared before the destroy, so a call reached while the page is being destroyed
  // finds no page and does not destroy it twice.
  about->textDialog = nullptr;
  gtk_widget_destroy(page);
}

void closeAll() {
  if (!about) return;
  closeTextPage();
  // The record leaves `about` before its dialog is destroyed, so AboutDialog_current and any
  // handler see no dialog during the teardown. The record itself is freed when this returns.
  std::unique_ptr<aboutDialog> record = std::move(about);
  if (record->dialog != nullptr) gtk_widget_destroy(record->dialog);
}

void openTextPage(const TextPage& page);

void onShowRegulatory(GtkWidget*, gpointer) { openTextPage(kRegulatory); }
void onShowLicense(GtkWidget*, gpointer) { openTextPage(kLicense); }
void onTextOk(GtkWidget*, gpointer) { closeTextPage(); }
void onOk(GtkWidget*, gpointer) { closeAll(); }
gboolean onDelete(GtkWidget*, GdkEvent*, gpointer) {
  closeAll();
  // TRUE stops GTK's default handling of the close request, since closeAll has already destroyed
  // the window.
  return TRUE;
}
gboolean onTextDelete(GtkWidget*, GdkEvent*, gpointer) {
  closeTextPage();
  return TRUE;
}

void openTextPage(const TextPage& page) {
  if (!about) return;
  // Only one text page exists at a time. The switch button on a page opens the other page through
  // here, which first destroys the current one.
  closeTextPage();
  GtkBuilder* builder = DialogSupport_load(page.uiFile);
  if (builder == nullptr) return;
  GtkWidget* dialog = DialogSupport_widget(builder, page.dialogId);
  // The buffer is not a widget, so it is fetched directly; DialogSupport_widget would refuse it.
  GObject* buffer = gtk_builder_get_object(builder, page.textBufferId);
  GtkWidget* other = DialogSupport_widget(builder, page.switchId);
  GtkWidget* ok = DialogSupport_widget(builder, page.okId);
  g_object_unref(builder);
  // If any object is missing, whatever was built is destroyed, nothing opens and textDialog stays
  // null.
  if (dialog == nullptr || buffer == nullptr || !GTK_IS_TEXT_BUFFER(buffer) || other == nullptr || ok == nullptr) {
    if (dialog != nullptr) gtk_widget_destroy(dialog);
    return;
  }
  std::string text;
  const std::string path = std::string(kResources) + page.textFile;
  if (!AtomicFile_read(path, text)) {
    DIAGNOSTIC("Cannot read %s\n", path.c_str());
    // A missing text file still opens the page, with this notice in place of the text.
    text = "The text is missing from this installation.";
  }
  gtk_text_buffer_set_text(GTK_TEXT_BUFFER(buffer), text.c_str(), static_cast<int>(text.size()));
  // On the regulatory page the switch opens the licence; on the other page it opens the regulatory
  // text.
  g_signal_connect(other, "clicked", G_CALLBACK(&page == &kRegulatory ? onShowLicense : onShowRegulatory), nullptr);
  g_signal_connect(ok, "clicked", G_CALLBACK(onTextOk), nullptr);
  g_signal_connect(dialog, "delete-event", G_CALLBACK(onTextDelete), nullptr);
  // Stored before presenting, so the page's own buttons find it.
  about->textDialog = dialog;
  DialogSupport_present(dialog);
}

// Adds one title and value pair to the dialog's table, styled as the rows
// the definition holds.
GtkWidget* addRow(GtkWidget* table, int row, const AboutAddressRow& content, const char* name) {
  GtkWidget* title = gtk_label_new(content.title.c_str());
  gtk_label_set_xalign(GTK_LABEL(title), 0.0F);
  gtk_label_set_yalign(GTK_LABEL(title), 0.0F);
  GtkWidget* value = gtk_label_new(content.text.c_str());
  gtk_label_set_xalign(GTK_LABEL(value), 0.0F);
  gtk_widget_set_name(value, name);
  // The meter's own addresses are values: white, as model and serial number.
  gtk_style_context_add_class(gtk_widget_get_style_context(value), "value");
  gtk_grid_attach(GTK_GRID(table), title, 0, row, 1, 1);
  gtk_grid_attach(GTK_GRID(table), value, 1, row, 1, 1);
  gtk_widget_show(title);
  gtk_widget_show(value);
  return value;
}

void addAddresses(GtkWidget* table, aboutDialog* a) {
  const std::vector<AboutAddressRow> rows = About_addressRows(get_ip_address(kInterface));
  // About_addressRows always gives two rows, the web page and then VISA. They fill grid rows 3 and
  // 4; the first value label is kept as labelWebStr and the second as labelVisaStr.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    GtkWidget* value = addRow(table, kFirstAddressRow + static_cast<int>(i), rows[i],
                              i == 0 ? "aboutDialogLabelWebStr" : "aboutDialogLabelVisaStr");
    (i == 0 ? a->labelWebStr : a->labelVisaStr) = value;
  }
}

bool buildDialog(aboutDialog* a) {
  GtkBuilder* builder = DialogSupport_load(kAboutFile);
  if (builder == nullptr) return false;
  a->dialog = DialogSupport_widget(builder, "aboutDialog");
  a->labelModelStr = DialogSupport_widget(builder, "aboutDialogLabelModelStr");
  a->labelSerialStr = DialogSupport_widget(builder, "aboutDialogLabelSerialStr");
  a->labelFwRevStr = DialogSupport_widget(builder, "aboutDialogLabelFwRevStr");
  a->regulatory = DialogSupport_widget(builder, "aboutDialog_regulatory");
  a->license = DialogSupport_widget(builder, "aboutDialog_license");
  a->ok = DialogSupport_widget(builder, "aboutDialog_ok");
  GtkWidget* table = DialogSupport_widget(builder, "aboutDialogTable");
  g_object_unref(builder);
  // The table is not part of this check: without it the dialog opens without the address rows. Any
  // other missing object destroys what was built and returns false, and the caller then drops the
  // record.
  if (a->dialog == nullptr || a->labelModelStr == nullptr || a->labelSerialStr == nullptr ||
      a->labelFwRevStr == nullptr || a->regulatory == nullptr || a->license == nullptr || a->ok == nullptr) {
    if (a->dialog != nullptr) gtk_widget_destroy(a->dialog);
    return false;
  }
  gtk_label_set_text(GTK_LABEL(a->labelModelStr), a->modelNum.data());
  gtk_label_set_text(GTK_LABEL(a->labelSerialStr), a->serialNum.data());
  gtk_label_set_text(GTK_LABEL(a->labelFwRevStr), a->fwVersion.data());
  if (table != nullptr && GTK_IS_GRID(table)) addAddresses(table, a);
  g_signal_connect(a->regulatory, "clicked", G_CALLBACK(onShowRegulatory), nullptr);
  g_signal_connect(a->license, "clicked", G_CALLBACK(onShowLicense), nullptr);
  g_signal_connect(a->ok, "clicked", G_CALLBACK(onOk), nullptr);
  g_signal_connect(a->dialog, "delete-event", G_CALLBACK(onDelete), nullptr);
  return true;
}

}  // namespace

// Example: "<date> <time>  <id>" splits into three words and becomes "<date> <time>", a newline,
// then "<id>". The double space is lost and any fourth word is dropped. Fewer than three words
// leave the text unchanged.
void About_reshapeFirmware(std::array<char, 128>& text, bool fromBuildRecord) {
  if (!fromBuildRecord) return;
  const std::string original(TextField_view(text));
  const auto words = wordsOf(original);
  if (words.size() < 3) return;
  const std::string shaped = std::string(words[0]) + " " + std::string(words[1]) + "\n" + std::string(words[2]);
  TextField_copy(text, shaped);
}

std::vector<AboutAddressRow> About_addressRows(std::string_view address) {
  // With no address, both rows say "Not connected". Otherwise the web page row shows "Not running"
  // when there is no page. The VISA row joins the resources one per line and stays empty when
  // there are none.
  if (address.empty()) return {{"Web Page", "Not connected"}, {"VISA", "Not connected"}};
  const LanAddresses addresses = LanServices_addresses(address);
  std::string visa;
  for (const std::string& resource : addresses.visaResources) visa += (visa.empty() ? "" : "\n") + resource;
  return {{"Web Page", addresses.webPage.empty() ? "Not running" : addresses.webPage}, {"VISA", visa}};
}

std::unique_ptr<aboutDialog> initAbout() {
  // newRecord ends the process when memory runs out, so the record is never null here.
  auto a = DialogSupport_newRecord<aboutDialog>(__func__, "about");
  const MeterIdentity& identity = MeterIdentity_get();
  TextField_copy(a->modelNum, TextField_view(identity.model));
  TextField_copy(a->serialNum, TextField_view(identity.serial));
  // The result tells the reshape whether the text came from the build record.
  const bool fromBuildRecord = getFwVersion(a->fwVersion);
  About_reshapeFirmware(a->fwVersion, fromBuildRecord);
  return a;
}

GtkWidget* about_Dialog_ButtonCreate() {
  return DialogSupport_pictureButton("about.png", "About button", "About", G_CALLBACK(aboutDialog_ButtonCallback));
}

void aboutDialog_ButtonCallback(GtkWidget*, gpointer) {
  if (!AppSettingsMenu_guiReady()) return;
  // A second press raises the open dialog instead of building another one.
  if (about) {
    gtk_window_present(GTK_WINDOW(about->dialog));
    return;
  }
  auto record = initAbout();
  // On failure the record is dropped, `about` stays null and the settings panel stays up.
  if (!buildDialog(record.get())) return;
  about = std::move(record);
  DialogSupport_present(about->dialog);
  AppSettingsMenu_hide();
}

aboutDialog* AboutDialog_current() { return about.get(); }
