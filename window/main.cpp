// tarnwick: the operator's window.
#include "front/startup/build_version.h"
#include "front/startup/program_version.h"
#include "platform/app_paths.h"
#include "window/form1.h"

#include <QApplication>

#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kHelp =
    "Usage: tarnwick [/EXEDIR FOLDER]\n"
    "The window of Tarnwick: firmware programming of ignition units over a serial port.\n"
    "\n"
    "  /EXEDIR FOLDER  open the \"from EXE\" file dialog and the download and EEPROM save\n"
    "                  dialogs in FOLDER instead of the program's own folder\n"
    "  --version       print the version and the build mark, then exit\n"
    "  --help          print this help, then exit\n"
    "\n"
    "Started as a self-contained updater or fuse tester it programs or tests only what it\n"
    "carries. See tarnwick(1).\n";

} // namespace

// Either prints the version or the help and exits, or builds the form and runs the event loop. The
// two options count only as the sole argument; beside others they are passed on to the form like
// the rest.
int main(int argc, char** argv) {
    // Answered before Qt starts, so that they need no display.
    if (argc == 2) {
        const std::string_view option = argv[1]; // NOLINT: argv as the system hands it over
        if (option == "--version") {
            std::cout << tarnwick::VersionText("tarnwick", tarnwick::ProjectVersion(),
                                               tarnwick::WindowBuildMark(tarnwick::OwnExecutable()))
                      << "\n";
            return 0;
        }
        if (option == "--help") {
            std::cout << kHelp;
            return 0;
        }
    }
    // Must come before the loop below: Qt takes the arguments it knows out of argv and lowers
    // argc, so the form gets only what remains. It must also outlive the form, which is declared
    // later and so destroyed first.
    QApplication application(argc, argv);
    tarnwick::window::TFormStart start;
    for (int i = 1; i < argc; ++i) {
        start.Arguments.emplace_back(argv[i]); // NOLINT: argv as the system hands it over
    }
    tarnwick::window::TForm1 form(start);
    // When the form declines to open, its exit code ends the program without the event loop having
    // run.
    if (!form.CreateForm()) {
        return form.ExitCode();
    }
    form.show();
    return QApplication::exec();
}
