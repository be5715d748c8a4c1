#include "platform/console_interrupt.h"

#include <windows.h>

#include <atomic>

namespace tarnwick {

namespace {

std::atomic<bool> Interrupted{false};

// Runs on a thread of its own that the system starts; returning TRUE keeps the process
// alive so that the program can stop its jobs. A closing console still ends it when the
// handler returns, after the system's grace period.
BOOL WINAPI OnConsoleControl(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        Interrupted.store(true);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

void InstallConsoleInterrupt() {
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

bool ConsoleInterrupted() {
    return Interrupted.load();
}

} // namespace tarnwick
