/*
 * Opens an append-only crash log at install time and installs one signal handler that writes a
 * backtrace between separator lines. SIGUSR1 logs and carries on, SIGSEGV and SIGABRT log and then
 * exit at once, and SIGINT and SIGTERM are caught and ignored. A second call raises the soft stack
 * limit.
 */
#include "crash_log.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "device_io.h"
#include "platform.h"

namespace {

constexpr const char* kCrashLog = DevicePath::kCrashLog;
constexpr int kMaxFrames = 1000;
constexpr rlim_t kStackLimit = 0x2000000;

// The handler may only use what was prepared before: the descriptor and a
// separator line.
int crashFd = -1;
constexpr char kSeparator[] =
    "============================================================\n";

void writeSeparator() {
  // A write error cannot be handled inside a signal handler, so it is ignored.
  if (Device_write(crashFd, kSeparator, sizeof kSeparator - 1) < 0) return;
}

void writeBacktrace() {
  // crashFd stays -1 if the open failed, and then nothing is written.
  if (crashFd < 0) return;
  void* frames[kMaxFrames];
  // backtrace_symbols_fd writes straight to the descriptor without allocating memory, which is why
  // it is used from the handler.
  const int count = ::backtrace(frames, kMaxFrames);
  writeSeparator();
  ::backtrace_symbols_fd(frames, count, crashFd);
  writeSeparator();
  ::fsync(crashFd);
}

void onSignal(int signal) {
  switch (signal) {
    // With the handler installed, these signals no longer end the process.
    case SIGINT:
    case SIGTERM:
      return;
    case SIGUSR1:
      writeBacktrace();
      return;
    default:
      // _exit skips atexit handlers and stdio flushing, neither of which can be used from a
      // handler.
      writeBacktrace();
      ::_exit(-1);
  }
}

}  // namespace

void CrashLog_install() {
  const std::string path = Platform_path(kCrashLog);
  Platform_prepareParent(kCrashLog);
  crashFd = Device_open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Loads the unwinder now: doing that inside the handler is not safe.
  void* frame[1];
  ::backtrace(frame, 1);

  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  // System calls interrupted by these signals resume instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGINT, SIGTERM, SIGUSR1, SIGSEGV, SIGABRT}) ::sigaction(signal, &action, nullptr);
}

void CrashLog_raiseStackLimit() {
  rlimit limit{};
  // Only raises the limit: a current limit already at or above kStackLimit, or a failed getrlimit,
  // leaves it as it is.
  if (::getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur >= kStackLimit) return;
  limit.rlim_cur = kStackLimit;
  const int result = ::setrlimit(RLIMIT_STACK, &limit);
  if (result != 0) std::fprintf(stderr, "setrlimit returned result = %d\n", result);
}
