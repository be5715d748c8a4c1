/*
 * Checks three parts of the command line tool by the text they return or print: the help for a
 * port that cannot be opened, the progress display, and the check whether a file can be written.
 * The display writes to a string stream inside an inner scope, and the stream is read after that
 * scope ends, so the expected text includes whatever the display's destructor adds. The file check
 * runs in a temporary folder, so that its cases do not depend on the machine.
 */
#include "cli/file_checks.h"
#include "cli/progress_display.h"
#include "front/session/port_help.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sstream>
#include <string>
#include <sys/stat.h>

namespace {

using tarnwick::SerialError;
using tarnwick::SerialErrorKind;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(PortOpenHelp, NamesTheCauseAndTheCure) {
    // /dev/null belongs to a group every system has; its name comes from the group file.
    struct stat info {};
    // ASSERT ends the test here, because without a successful stat there is no group id to look
    // up.
    ASSERT_EQ(::stat("/dev/null", &info), 0);
    const group* owner = ::getgrgid(info.st_gid);
    ASSERT_NE(owner, nullptr);
    // Copied at once: getgrgid returns a pointer into static storage, which a later group lookup
    // in the process may overwrite.
    const std::string group = owner->gr_name;

    // Each case gets the same system text, but just the Other row expects to see it in the help.
    // NotFound and Gone share one wording.
    const struct {
        SerialErrorKind kind;
        std::string part;
    } cases[] = {
        {SerialErrorKind::Busy, "cannot open COM3 (/dev/null): the port is busy, another program "
                                "holds it"},
        {SerialErrorKind::NotFound, "the port does not exist"},
        {SerialErrorKind::Gone, "the port does not exist"},
        {SerialErrorKind::AccessDenied,
         "permission denied; your user must be in the group '" + group + "' that owns the device"},
        {SerialErrorKind::NotSerial, "not a serial device"},
        {SerialErrorKind::Other, "cannot open COM3 (/dev/null): Input/output error"},
    };
    for (const auto& c : cases) {
        const std::string text =
            tarnwick::PortOpenHelp("COM3", "/dev/null", SerialError{c.kind, "Input/output error"});
        EXPECT_TRUE(Contains(text, c.part)) << text;
        EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    }
    // Without a group to join, and beside it, the udev rule of the package is the cure.
    const std::string denied =
        tarnwick::PortOpenHelp("COM3", "/dev/null", SerialError{SerialErrorKind::AccessDenied, ""});
    EXPECT_TRUE(Contains(denied, "), or for a USB adapter at the station's console, install the "
                                 "tarnwick package, whose udev rule 70-tarnwick.rules gives the "
                                 "logged-in user access"))
        << denied;
    // This path has no device file, hence no owning group to name. The text keeps the access error
    // it was given and goes straight to the udev rule.
    EXPECT_EQ(tarnwick::PortOpenHelp("COM3", "/nonexistent/ttyUSB9",
                                     SerialError{SerialErrorKind::AccessDenied, ""}),
              "cannot open COM3 (/nonexistent/ttyUSB9): permission denied; for a USB adapter at "
              "the station's console, install the tarnwick package, whose udev rule "
              "70-tarnwick.rules gives the logged-in user access, and plug the adapter in again");
    // A device path given directly is named once.
    EXPECT_EQ(tarnwick::PortOpenHelp("/dev/null", "/dev/null",
                                     SerialError{SerialErrorKind::NotSerial, ""}),
              "cannot open /dev/null: not a serial device");
}

// Both figures are in thousandths: 105 prints as 10%, 1200 is held at 100% and -5 at 0%. A line is
// due when the phase text changes or the first figure enters another tenth. 105 and 150 lie in the
// same tenth, so the step's jump from 200 to 500 brings no line; 200 starts the next tenth.
TEST(ProgressDisplay, PlainLinesAtPhaseChangesAndTenths) {
    std::ostringstream out;
    {
        tarnwick::cli::ProgressDisplay display(out, false);
        display.Show("Read Head", 0, 0);
        display.Show("Read Head", 0, 0);
        display.Show("Uploading firmware", 105, 200);
        display.Show("Uploading firmware", 150, 500); // same tenth: no line
        display.Show("Uploading firmware", 200, 900);
        display.Show("Veryfying firmware", 200, 0);
        display.Show("Finish BOOT", 1200, -5); // figures out of range are clamped
    }
    EXPECT_EQ(out.str(), "Read Head: 0% (step 0%)\n"
                         "Uploading firmware: 10% (step 20%)\n"
                         "Uploading firmware: 20% (step 90%)\n"
                         "Veryfying firmware: 20% (step 0%)\n"
                         "Finish BOOT: 100% (step 0%)\n");
}

TEST(ProgressDisplay, BarRedrawsOneLineOnATerminal) {
    std::ostringstream out;
    {
        tarnwick::cli::ProgressDisplay display(out, true);
        display.Show("Uploading firmware", 500, 250);
        display.Show("Uploading firmware", 500, 250); // unchanged: not drawn again
    }
    // The carriage return and the erase sequence clear the line before it is drawn, so a shorter
    // text leaves no remains of a longer one. The closing newline lets later output start on a
    // line of its own.
    EXPECT_EQ(out.str(), "\r\x1b[KUploading firmware [###############...............] 50%  "
                         "step 25%\n");
}

TEST(FileChecks, WritableFiles) {
    tarnwick::test::TTempFolder folder;
    tarnwick::test::WriteFile(folder / "in.hex", "x");
    // An empty result means the file can be written, whether it exists or not; otherwise the
    // result is the system's error text.
    EXPECT_EQ(tarnwick::cli::UnwritableFile((folder / "new.hex").string()), std::nullopt);
    EXPECT_EQ(tarnwick::cli::UnwritableFile((folder / "in.hex").string()), std::nullopt);
    EXPECT_EQ(tarnwick::cli::UnwritableFile((folder / "no/dir/x.hex").string()),
              "No such file or directory");
    EXPECT_EQ(tarnwick::cli::UnwritableFile(folder.Path().string()), "Is a directory");
    EXPECT_FALSE(std::filesystem::exists(folder / "new.hex")); // the check creates nothing
}

} // namespace
