#include "front/decide/upload_decision.h"

#include "front/firmware/firmware_read.h"

#include "link/device_head.h"
#include "product/version_mark.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

namespace {

using tarnwick::UploadVerdict;

// An identified AVR unit of key 0x1010 (the "DCI-2 Twin", firmware pattern dci2) with
// customer version 3, holding a firmware of mark 190501A, locked, fuses as required.
tarnwick::DeviceHead Dci2Unit() {
    tarnwick::DeviceHead head;
    head.AvrHeadTable = {0x0A, 0x08, 0x10, 0x10, 0x03, 0x07};
    head.HwTableStatus = 0;
    head.FirmwareState = 0;
    // The fill has to come before the mark and the flag byte are written; done later it would wipe
    // both.
    head.FirmwareInfo.fill(0xFF);
    // The mark is stored in the reverse order of the file name: letter, day, month, year, so 'A',
    // 1, 5, 19 is 190501A. Against it 190601A is newer and 190415A is older.
    const std::array<std::uint8_t, 4> mark = {'A', 1, 5, 19};
    std::copy(mark.begin(), mark.end(), head.FirmwareInfo.begin() + 30);
    // 0xA5 in this byte marks the firmware in the unit as stable; in normal mode an older file
    // raises its question only then.
    head.FirmwareInfo[47] = 0xA5;
    head.Locked = 1;
    head.FuseErrors = 0;
    return head;
}

// Each name after the first departs from the unit in its own way and reaches its own question:
// dci2r against dci2, customer 4 against 3, 190415 against 190501, and a bootloader's name.
TEST(UploadCheck, FileNamesAgainstAnIdentifiedUnit) {
    const struct {
        const char* file;
        UploadVerdict verdict;
        std::string text;
    } cases[] = {
        {"/fw/190601A_dci2_3.hex", UploadVerdict::Go, ""},
        {"/fw/190601A_dci2r_3.hex", UploadVerdict::Ask,
         "Name of HEX doesn't correspond HW Key !!!\nProgram anyway ???"},
        {"/fw/190601A_dci2_4.hex", UploadVerdict::Ask,
         "Customer subversion of HEX doesn't correspond HW customer subversion !!!\n"
         "Program anyway ???"},
        {"/fw/190415A_dci2_3.hex", UploadVerdict::Ask,
         "You tray to upload an older version of HEX !!!\nProgram anyway ???"},
        {"/fw/Bootloader_dci2_3.hex", UploadVerdict::Ask,
         "Name of HEX is bootloader !!!\nProgram anyway ???"},
    };
    const tarnwick::DeviceHead head = Dci2Unit();
    for (const auto& c : cases) {
        // The last argument is false because no question has been answered yet, so a doubt comes
        // back as Ask.
        const auto decision = tarnwick::DecideUpload(
            tarnwick::kAppModeNormal, head,
            tarnwick::ReadFirmwareFile(c.file, tarnwick::kAppModeNormal), false);
        EXPECT_EQ(decision.Verdict, c.verdict) << c.file;
        EXPECT_EQ(decision.Text, c.text) << c.file;
    }
}

// One head is changed step by step, so the order of the blocks matters: the flag byte set to 0xFF
// first is still there when the lock is opened.
TEST(UploadCheck, UnitStateDecidesAfterTheName) {
    tarnwick::DeviceHead head = Dci2Unit();
    head.FirmwareInfo[47] = 0xFF; // no stable firmware: an older file raises no question
    EXPECT_EQ(tarnwick::DecideUpload(
                  tarnwick::kAppModeNormal, head,
                  tarnwick::ReadFirmwareFile("/fw/190415A_dci2_3.hex", tarnwick::kAppModeNormal),
                  false)
                  .Verdict,
              UploadVerdict::Go);
    head.Locked = 0;
    // The last argument true stands for a question answered yes. It carries the dci2r name past
    // its hardware question, and only then does the open lock refuse.
    const auto refusal = tarnwick::DecideUpload(
        tarnwick::kAppModeNormal, head,
        tarnwick::ReadFirmwareFile("/fw/190601A_dci2r_3.hex", tarnwick::kAppModeNormal), true);
    EXPECT_EQ(refusal.Verdict, UploadVerdict::Refuse);
    EXPECT_EQ(refusal.Text, "Ignition NOT Locked, programming disabled !");
    // The updater refuses another hardware instead of asking.
    const auto updater = tarnwick::DecideUpload(
        tarnwick::kAppModeUpdater, head,
        tarnwick::ReadFirmwareFile("190601A_dci2r_3.hex", tarnwick::kAppModeUpdater), false);
    // The unit is still unlocked here, yet the expected text names the hardware: the updater's
    // refusal comes from the file's name.
    EXPECT_EQ(updater.Verdict, UploadVerdict::Refuse);
    EXPECT_EQ(updater.Text,
              "Hardware doesn't correspond to this updater !!!\nPrograming disabled !!!");
}

TEST(UploadCheck, UnattendedUploadNeverAsks) {
    const struct {
        const char* file;
        bool anyVersion;
        UploadVerdict verdict;
        std::string text;
    } cases[] = {
        {"/fw/190601A_dci2_3.hex", false, UploadVerdict::Go, ""},
        {"/fw/190415A_dci2_3.hex", false, UploadVerdict::Refuse,
         "You tray to upload an older version of HEX !!!\nProgram anyway ???"},
        // A station told to program one file: older or not, the file still has to fit.
        {"/fw/190415A_dci2_3.hex", true, UploadVerdict::Go, ""},
        {"/fw/190415A_dci2r_3.hex", true, UploadVerdict::Refuse,
         "Name of HEX doesn't correspond HW Key !!!\nProgram anyway ???"},
        {"/fw/190601A_dci2_4.hex", true, UploadVerdict::Refuse,
         "Customer subversion of HEX doesn't correspond HW customer subversion !!!\n"
         "Program anyway ???"},
        {"/fw/Bootloader_dci2_3.hex", true, UploadVerdict::Refuse,
         "Name of HEX is bootloader !!!\nProgram anyway ???"},
    };
    const tarnwick::DeviceHead head = Dci2Unit();
    for (const auto& c : cases) {
        // The last argument lifts the age question and nothing else: 190415A_dci2_3 turns from
        // Refuse into Go with it, while 190415A_dci2r_3 is still refused for its hardware.
        const auto decision = tarnwick::DecideUnattendedUpload(
            head, tarnwick::ReadFirmwareFile(c.file, tarnwick::kAppModeNormal), c.anyVersion);
        EXPECT_EQ(decision.Verdict, c.verdict) << c.file << " " << c.anyVersion;
        EXPECT_EQ(decision.Text, c.text) << c.file << " " << c.anyVersion;
    }
    // The file fits and any version is allowed, so the open lock is the one thing left to refuse
    // the upload.
    tarnwick::DeviceHead unlocked = Dci2Unit();
    unlocked.Locked = 0;
    const auto refusal = tarnwick::DecideUnattendedUpload(
        unlocked, tarnwick::ReadFirmwareFile("/fw/190601A_dci2_3.hex", tarnwick::kAppModeNormal),
        true);
    EXPECT_EQ(refusal.Verdict, UploadVerdict::Refuse);
    EXPECT_EQ(refusal.Text, "Ignition NOT Locked, programming disabled !");
}

} // namespace
