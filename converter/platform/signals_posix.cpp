#include "platform/signals.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <pthread.h>

namespace {

void (*signal_cleanup)() = nullptr;
bool standard_output_closed = false;

constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t CleanupSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : CLEANUP_SIGNALS) sigaddset(&signals, signal);
    return signals;
}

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
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
        open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);  // takes the lowest free descriptor
        if (descriptor == 1) standard_output_closed = true;
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    signal_cleanup = on_signal;
    struct sigaction cleanup {};
    cleanup.sa_handler = CleanUpAndEnd;
    cleanup.sa_mask = CleanupSignals();
    for (const int signal : CLEANUP_SIGNALS) {
        struct sigaction current {};
        sigaction(signal, nullptr, &current);
        if (current.sa_handler == SIG_IGN) continue;  // left ignored, as the caller wanted (nohup, say)
        sigaction(signal, &cleanup, nullptr);
    }
}

bool StandardOutputWasClosed() { return standard_output_closed; }

// The calling thread's mask: the threads of a copy are over by the time
// the outputs are put in place, so a signal finds no other thread to take it.
void HoldSignals() {
    const sigset_t signals = CleanupSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void ReleaseSignals() {
    const sigset_t signals = CleanupSignals();
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
}
