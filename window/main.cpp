// tarnwick: the operator's window.
#include "window/form1.h"

#include <QApplication>

#include <string>
#include <vector>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    tarnwick::window::TFormStart start;
    for (int i = 1; i < argc; ++i) {
        start.Arguments.emplace_back(argv[i]); // NOLINT: argv as the system hands it over
    }
    tarnwick::window::TForm1 form(start);
    if (!form.CreateForm()) {
        return form.ExitCode;
    }
    form.show();
    return QApplication::exec();
}
