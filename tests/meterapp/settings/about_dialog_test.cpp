// The About dialog on a real display: the meter's identity and firmware, and
// the two text pages.
#include "about_dialog.h"

#include "gui_fixture.h"
#include "lan_services.h"
#include "meter_identity.h"
#include "settings_menu.h"
#include "text_field.h"

namespace {

using namespace settings_gui;

// Copies text into a 128-char field, runs About_reshapeFirmware on it and returns what is left.
std::string reshaped(const std::string& text, bool fromBuildRecord) {
  std::array<char, 128> field{};
  TextField_copy(field, text);
  About_reshapeFirmware(field, fromBuildRecord);
  return std::string(TextField_view(field));
}

// Only build-record text is split, putting the part before the two blanks and the build id on
// separate lines. Text from elsewhere, or a record with no id, is kept as it is.
TEST(AboutFirmwareText, OnlyABuildRecordTextIsReshaped) {
  struct Case {
    const char* text;
    bool fromBuildRecord;
    const char* shown;
  };
  const Case cases[] = {
      {"2024-10-10 18:59:38  5f0c2a1e-77aa-4c1b-9d3e-0a1b2c3d4e5f", true,
       "2024-10-10 18:59:38\n5f0c2a1e-77aa-4c1b-9d3e-0a1b2c3d4e5f"},
      {"unknown: Oct 10 2024 18:59:38", false, "unknown: Oct 10 2024 18:59:38"},
      {"2024-10-10 18:59:38", true, "2024-10-10 18:59:38"},  // no build id: kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(reshaped(c.text, c.fromBuildRecord), c.shown);
  }
}

// The web row drops the port when it is 80 and reads "Not running" when the HTTP port is 0. The
// VISA row puts the VXI-11 resource before the socket resource, but only while VXI-11 runs. An
// empty address reads "Not connected" in both rows.
TEST(AboutAddresses, ListTheWebPageAndEveryVisaResource) {
  struct Case {
    const char* address;
    bool vxi11;
    std::uint16_t http;
    const char* web;
    const char* visa;
  };
  const Case cases[] = {
      {"10.0.0.5", false, 80, "http://10.0.0.5/", "TCPIP::10.0.0.5::5025::SOCKET"},
      {"10.0.0.5", true, 80, "http://10.0.0.5/", "TCPIP::10.0.0.5::inst0::INSTR\nTCPIP::10.0.0.5::5025::SOCKET"},
      {"10.0.0.5", false, 8080, "http://10.0.0.5:8080/", "TCPIP::10.0.0.5::5025::SOCKET"},
      {"10.0.0.5", false, 0, "Not running", "TCPIP::10.0.0.5::5025::SOCKET"},
      {"", true, 80, "Not connected", "Not connected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.address) + (c.vxi11 ? " with VXI-11" : "") + " http " + std::to_string(c.http));
    // The LAN service state is process-wide, so each case sets it and the test turns VXI-11 off
    // again at the end.
    LanServices_setVxi11Running(c.vxi11);
    LanServices_setPorts(c.http, 5025);
    const auto rows = About_addressRows(c.address);
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0].title, "Web Page");
    EXPECT_EQ(rows[0].text, c.web);
    EXPECT_EQ(rows[1].title, "VISA");
    EXPECT_EQ(rows[1].text, c.visa);
  }
  LanServices_setVxi11Running(false);
}

// Before each test it writes a meter identity into the test root and reloads it. After each test
// it closes any About dialog still open with its OK button, so no dialog carries over into the
// next test.
class AboutDialogTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    // Nothing is written when GuiTest::SetUp has skipped the test.
    if (IsSkipped()) return;
    root.write(DevicePath::kMeterIdentityFile, "model R9050\nserial 905012345\n");
    MeterIdentity_reload();
  }
  void TearDown() override {
    if (aboutDialog* open = AboutDialog_current()) click(open->ok);
    GuiTest::TearDown();
  }
  aboutDialog* open() {
    // Calls the settings button callback as a click would, then runs the main loop so that the
    // dialog exists before it is looked up.
    aboutDialog_ButtonCallback(nullptr, nullptr);
    drainMainLoop();
    aboutDialog* about = AboutDialog_current();
    EXPECT_NE(about, nullptr);
    return about;
  }
  // Walks the widget tree depth first from page and returns the buffer of the first text view
  // found, or null if there is none.
  static GtkTextBuffer* pageText(GtkWidget* page) {
    GtkWidget* view = nullptr;
    std::vector<GtkWidget*> todo{page};
    while (!todo.empty() && view == nullptr) {
      GtkWidget* w = todo.back();
      todo.pop_back();
      if (GTK_IS_TEXT_VIEW(w)) view = w;
      if (GTK_IS_CONTAINER(w)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(w));
        for (GList* c = children; c != nullptr; c = c->next) todo.push_back(GTK_WIDGET(c->data));
        // gtk_container_get_children gives a new list; only its nodes are freed here, not the
        // widgets.
        g_list_free(children);
      }
    }
    return view != nullptr ? gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)) : nullptr;
  }
  static std::string bufferText(GtkTextBuffer* buffer) {
    GtkTextIter start;
    GtkTextIter end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    // FALSE leaves out hidden characters; the returned copy belongs to the caller and is released
    // with g_free.
    gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    std::string result = text;
    g_free(text);
    return result;
  }
};

TEST_F(AboutDialogTest, ShowsTheIdentityAndTheBuildRecordOnTwoLines) {
  root.write(DevicePath::kBuildInstalled,
             "BUILD_HOSTNAME=builder\nBUILD_DATE=2026-01-15T10:00:00\nBUILD_UUID=0a1b2c3d-0000-4000-8000-000000009050\n");
  aboutDialog* sut = open();
  ASSERT_NE(sut, nullptr);
  EXPECT_EQ(labelText(sut->labelModelStr), "R9050");
  EXPECT_EQ(labelText(sut->labelSerialStr), "905012345");
  // The build record's date field is shown with its 'T' as a blank and the id on a second line.
  // The settings menu is hidden while the dialog is open.
  EXPECT_EQ(labelText(sut->labelFwRevStr), "2026-01-15 10:00:00\n0a1b2c3d-0000-4000-8000-000000009050");
  EXPECT_FALSE(settingsMenuIsVisible());
  saveScreenshot(sut->dialog, "about_dialog");
}

TEST_F(AboutDialogTest, ShowsTheAddressesTheMeterIsReachedBy) {
  root.write("/sys/class/net/eth0/ipv4_address", "10.1.2.3\n");
  LanServices_setPorts(80, 5025);
  aboutDialog* sut = open();
  ASSERT_NE(sut, nullptr);
  ASSERT_NE(sut->labelWebStr, nullptr);
  ASSERT_NE(sut->labelVisaStr, nullptr);
  EXPECT_EQ(labelText(sut->labelWebStr), "http://10.1.2.3/");
  EXPECT_EQ(labelText(sut->labelVisaStr), "TCPIP::10.1.2.3::5025::SOCKET");
  saveScreenshot(sut->dialog, "about_dialog_addresses");
}

TEST_F(AboutDialogTest, WithoutABuildRecordShowsTheProgramsOwnTextWhole) {
  aboutDialog* sut = open();
  ASSERT_NE(sut, nullptr);
  std::array<char, 128> expected{};
  // getFwVersion yields the text expected here. The label must show it whole, on one line,
  // beginning "unknown: ".
  ASSERT_FALSE(getFwVersion(expected));
  EXPECT_EQ(labelText(sut->labelFwRevStr), std::string(TextField_view(expected)));
  EXPECT_EQ(labelText(sut->labelFwRevStr).find('\n'), std::string::npos);
  EXPECT_EQ(labelText(sut->labelFwRevStr).rfind("unknown: ", 0), 0U);
}

// The Regulatory button opens a page that names the meter's model. That page's License button
// replaces sut->textDialog with the licenses page, and OK leaves no About dialog current.
TEST_F(AboutDialogTest, RegulatoryAndLicensePagesSwitchAndClose) {
  aboutDialog* sut = open();
  ASSERT_NE(sut, nullptr);
  click(sut->regulatory);
  ASSERT_NE(sut->textDialog, nullptr);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(sut->textDialog)), "Regulatory Information");
  GtkTextBuffer* text = pageText(sut->textDialog);
  ASSERT_NE(text, nullptr);
  EXPECT_NE(bufferText(text).find("R9050"), std::string::npos);
  saveScreenshot(sut->textDialog, "about_regulatory_dialog");

  GtkWidget* regulatoryPage = sut->textDialog;
  GtkWidget* toLicense = nullptr;
  GList* windows = gtk_window_list_toplevels();
  g_list_free(windows);
  // The page's own button to the other page.
  std::vector<GtkWidget*> todo{regulatoryPage};
  while (!todo.empty()) {
    GtkWidget* w = todo.back();
    todo.pop_back();
    if (GTK_IS_BUTTON(w) && gtk_button_get_label(GTK_BUTTON(w)) != nullptr &&
        std::string(gtk_button_get_label(GTK_BUTTON(w))) == "License") {
      toLicense = w;
    }
    if (GTK_IS_CONTAINER(w)) {
      GList* children = gtk_container_get_children(GTK_CONTAINER(w));
      for (GList* c = children; c != nullptr; c = c->next) todo.push_back(GTK_WIDGET(c->data));
      g_list_free(children);
    }
  }
  ASSERT_NE(toLicense, nullptr);
  click(toLicense);
  ASSERT_NE(sut->textDialog, nullptr);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(sut->textDialog)), "Licenses");
  EXPECT_NE(bufferText(pageText(sut->textDialog)).find("GNU Lesser General Public License"), std::string::npos);

  click(sut->ok);
  EXPECT_EQ(AboutDialog_current(), nullptr);
}

}  // namespace
