#include "front/decide/download_decision.h"
#include "front/decide/upload_decision.h"

#include "product/version_mark.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tarnwick::UploadVerdict;

// One row of the table; the first member is printed when the row fails, so it should tell the rows
// apart.
struct DecisionCase {
    const char* what;
    int mode;
    // The braces in the rows give the findings about the file's name, the stable flag, the lock (1
    // is locked) and the fuse errors (0 is none). The findings are bits: 8 bootloader name, 4
    // other hardware key, 2 other customer version, 1 older file.
    tarnwick::UploadCheckFacts facts;
    bool confirmed;
    UploadVerdict verdict;
    std::string text;
};

// The flag byte counts as stable at 0xA5; 0xFF is used here for a unit without stable firmware.
constexpr std::uint8_t Stable = 0xA5;
constexpr std::uint8_t NoStable = 0xFF;

const std::string NotLocked = "Ignition NOT Locked, programming disabled !";
const std::string FuseError = "Ignition FUSE error, programming disabled !";
const std::string Older = "You tray to upload an older version of HEX !!!\nProgram anyway ???";

// In normal mode the questions rank bootloader, hardware, customer, older, and the lock and then
// the fuses are looked at after them. Thus 8 | 4 | 2 | 1 asks about the bootloader alone, and an
// unlocked unit with fuse error 5 reports the lock.
TEST(UploadDecision, ChecksOfEveryMode) {
    const DecisionCase cases[] = {
        {"fitting file, locked unit",
         tarnwick::kAppModeNormal,
         {0, Stable, 1, 0},
         false,
         UploadVerdict::Go,
         ""},
        {"bootloader name asks first",
         tarnwick::kAppModeNormal,
         {8 | 4 | 2 | 1, Stable, 1, 0},
         false,
         UploadVerdict::Ask,
         "Name of HEX is bootloader !!!\nProgram anyway ???"},
        {"hardware key question before the older one",
         tarnwick::kAppModeNormal,
         {4 | 1, Stable, 1, 0},
         false,
         UploadVerdict::Ask,
         "Name of HEX doesn't correspond HW Key !!!\nProgram anyway ???"},
        {"customer question",
         tarnwick::kAppModeNormal,
         {2 | 1, Stable, 1, 0},
         false,
         UploadVerdict::Ask,
         "Customer subversion of HEX doesn't correspond HW customer subversion !!!\n"
         "Program anyway ???"},
        {"older file over a stable firmware",
         tarnwick::kAppModeNormal,
         {1, Stable, 1, 0},
         false,
         UploadVerdict::Ask,
         Older},
        {"older file but no stable firmware: no question",
         tarnwick::kAppModeNormal,
         {1, NoStable, 1, 0},
         false,
         UploadVerdict::Go,
         ""},
        {"question answered yes, unit locked",
         tarnwick::kAppModeNormal,
         {4, Stable, 1, 0},
         true,
         UploadVerdict::Go,
         ""},
        {"question answered yes still refuses an unlocked unit",
         tarnwick::kAppModeNormal,
         {4, Stable, 0, 0},
         true,
         UploadVerdict::Refuse,
         NotLocked},
        {"the question comes before the lock refusal",
         tarnwick::kAppModeNormal,
         {4, Stable, 0, 0},
         false,
         UploadVerdict::Ask,
         "Name of HEX doesn't correspond HW Key !!!\nProgram anyway ???"},
        {"unlocked unit",
         tarnwick::kAppModeNormal,
         {0, Stable, 0, 0},
         false,
         UploadVerdict::Refuse,
         NotLocked},
        {"lock refusal before the fuse refusal",
         tarnwick::kAppModeNormal,
         {0, Stable, 0, 5},
         false,
         UploadVerdict::Refuse,
         NotLocked},
        {"fuse error",
         tarnwick::kAppModeNormal,
         {0, Stable, 1, 0x08},
         false,
         UploadVerdict::Refuse,
         FuseError},
        {"updater refuses a bootloader",
         tarnwick::kAppModeUpdater,
         {8 | 4, Stable, 1, 0},
         false,
         UploadVerdict::Refuse,
         "Name of HEX is bootloader !!!\nPrograming disabled !!!"},
        {"updater refuses another hardware",
         tarnwick::kAppModeUpdater,
         {4 | 2, Stable, 1, 0},
         false,
         UploadVerdict::Refuse,
         "Hardware doesn't correspond to this updater !!!\nPrograming disabled !!!"},
        {"updater refuses another customer version",
         tarnwick::kAppModeUpdater,
         {2 | 1, Stable, 1, 0},
         false,
         UploadVerdict::Refuse,
         "Hardware customer version doesn't correspond to this updater !!!\n"
         "Programing disabled !!!"},
        {"updater asks about an older file even without stable firmware",
         tarnwick::kAppModeUpdater,
         {1, NoStable, 1, 0},
         false,
         UploadVerdict::Ask,
         Older},
        {"updater goes after yes",
         tarnwick::kAppModeUpdater,
         {1, Stable, 1, 0},
         true,
         UploadVerdict::Go,
         ""},
        {"updater ignores lock and fuses",
         tarnwick::kAppModeUpdater,
         {0, Stable, 0, 0x0F},
         false,
         UploadVerdict::Go,
         ""},
        {"fuse tester never programs",
         tarnwick::kAppModeFuseTester,
         {0, Stable, 1, 0},
         false,
         UploadVerdict::Drop,
         ""},
    };
    for (const auto& c : cases) {
        // A yes skips the question but not the refusals behind it. In normal mode the facts {4,
        // Stable, 0, 0} give Ask while unconfirmed and Refuse with the lock text once confirmed.
        const auto decision = tarnwick::DecideUploadFromFacts(c.mode, c.facts, c.confirmed);
        EXPECT_EQ(decision.Verdict, c.verdict) << c.what;
        EXPECT_EQ(decision.Text, c.text) << c.what;
    }
}

} // namespace

namespace {

// An empty optional means the download may go on; a text is the reason it may not.
TEST(DownloadRefusal, OnlyAStableFirmwareIsReadBack) {
    EXPECT_EQ(tarnwick::DownloadRefusal(0xA5), std::nullopt);
    // 0xA4 is one bit away from 0xA5 and 0x5A is its complement, so a test for "not erased" or
    // "not zero" would fail here. The flags are kept as int because a uint8_t would be printed as
    // a character in the failure message.
    for (int flag : {0xFF, 0x00, 0xA4, 0x5A}) {
        EXPECT_EQ(tarnwick::DownloadRefusal(static_cast<std::uint8_t>(flag)),
                  "There is no valid HEX in unit")
            << flag;
    }
}

} // namespace
