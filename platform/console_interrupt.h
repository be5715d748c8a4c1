#pragma once

namespace tarnwick {

// Ctrl-C at the console and the system's request to end the program (SIGINT and SIGTERM on
// Linux) raise a flag instead of ending the process, so that a program can stop its jobs
// cleanly: the unit is told to leave and the port's settings are put back.
void InstallConsoleInterrupt();

// Whether an interrupt came since InstallConsoleInterrupt. Safe from any thread.
bool ConsoleInterrupted();

} // namespace tarnwick
