// The warning dialog's requests without a display, so that the thread
// sanitizer sees them: threads ask for show and close while a display pass
// takes the requests; what the pass carried out last must be the last
// request made, and a taken request never holds both.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "warning_dialog.h"

namespace {

// The display pass as WarningDialog_handleState runs it, on a flag instead of
// a window: show puts the dialog up, close takes it down.
struct Pass {
  bool shown = false;
  int both = 0;  // requests taken with show and close set at once
  void run(WarningDialog* dialog) {
    const WarningDialogRequests r = WarningDialog_takeRequests(dialog);
    if (r.show && r.close) ++both;
    if (r.show) shown = true;
    if (r.close) shown = false;
  }
};

TEST(WarningDialogRequests, RequestsFromThreadsEndInTheLastRequest) {
  for (const bool lastIsShow : {true, false}) {
    SCOPED_TRACE(lastIsShow ? "last request: show" : "last request: close");
    WarningDialog sut;
    WarningDialog_create(&sut, nullptr, "Warning");
    Pass pass;
    std::atomic<bool> working{true};
    std::thread display([&] {
      while (working) pass.run(&sut);
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
      workers.emplace_back([&sut, t] {
        for (int i = 0; i < 5000; ++i) ((i + t) % 2 == 0) ? WarningDialog_show(&sut) : WarningDialog_close(&sut);
      });
    }
    for (auto& w : workers) w.join();
    // One more request from another thread, after all of theirs.
    std::thread([&sut, lastIsShow] { lastIsShow ? WarningDialog_show(&sut) : WarningDialog_close(&sut); }).join();
    working = false;
    display.join();
    pass.run(&sut);
    EXPECT_EQ(pass.shown, lastIsShow);
    EXPECT_EQ(pass.both, 0);
    const WarningDialogRequests left = WarningDialog_takeRequests(&sut);
    EXPECT_FALSE(left.show || left.close) << "the pass took every request";
  }
}

}  // namespace
