// The window tests need one QApplication for the whole run, made before any test. They
// run on Qt's offscreen platform unless told otherwise.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        // One full-HD screen, so the window's fixed width fits it.
        const auto config = std::filesystem::temp_directory_path() /
                            ("tarnwick-offscreen-" + std::to_string(::getpid()) + ".json");
        std::ofstream(config) << R"({"screens":[{"name":"screen1","x":0,"y":0,"width":1920,)"
                              << R"("height":1080,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})";
        qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config.string()).c_str());
    }
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
