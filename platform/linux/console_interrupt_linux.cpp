#include "platform/console_interrupt.h"

#include <atomic>
#include <csignal>

namespace tarnwick {

namespace {

std::atomic<int> InterruptSignal{0};

extern "C" void OnInterruptSignal(int signal) {
    InterruptSignal.store(signal);
}

} // namespace

void InstallConsoleInterrupt() {
    struct sigaction action {};
    action.sa_handler = OnInterruptSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool ConsoleInterrupted() {
    return InterruptSignal.load() != 0;
}

} // namespace tarnwick
