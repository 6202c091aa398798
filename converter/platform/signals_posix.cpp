#include "platform/signals.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>

namespace {

void (*signal_cleanup)() = nullptr;

constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// Runs with every cleanup signal blocked, so that a second one (timeout
// signals the command, then its process group) cannot cut the cleanup short.
extern "C" void CleanUpAndEnd(int signal) {
    signal_cleanup();
    // Raised again with the default action, the signal is delivered once
    // the handler returns and ends the process as it would have.
    struct sigaction end {};
    end.sa_handler = SIG_DFL;
    sigemptyset(&end.sa_mask);
    sigaction(signal, &end, nullptr);
    raise(signal);
}

}  // namespace

void PrepareProcess(void (*on_signal)()) {
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) == -1 && errno == EBADF)
            open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);  // takes the lowest free descriptor
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    signal_cleanup = on_signal;
    struct sigaction cleanup {};
    cleanup.sa_handler = CleanUpAndEnd;
    sigemptyset(&cleanup.sa_mask);
    for (const int signal : CLEANUP_SIGNALS) sigaddset(&cleanup.sa_mask, signal);
    for (const int signal : CLEANUP_SIGNALS) {
        struct sigaction current {};
        sigaction(signal, nullptr, &current);
        if (current.sa_handler == SIG_IGN) continue;  // left ignored, as the caller wanted (nohup, say)
        sigaction(signal, &cleanup, nullptr);
    }
}
