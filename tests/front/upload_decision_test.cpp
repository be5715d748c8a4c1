#include "front/upload_decision.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tarnwick::AppModeKind;
using tarnwick::UploadVerdict;

struct DecisionCase {
    const char* what;
    AppModeKind mode;
    tarnwick::UploadCheckFacts facts;
    bool confirmed;
    UploadVerdict verdict;
    std::string text;
};

constexpr std::uint8_t Stable = 0xA5;
constexpr std::uint8_t NoStable = 0xFF;

const std::string NotLocked = "Ignition NOT Locked, programming disabled !";
const std::string FuseError = "Ignition FUSE error, programming disabled !";
const std::string Older = "You tray to upload an older version of HEX !!!\nProgram anyway ???";

TEST(UploadDecision, ChecksOfEveryMode) {
    const DecisionCase cases[] = {
        {"fitting file, locked unit",
         AppModeKind::Normal,
         {0, Stable, 1, 0},
         false,
         UploadVerdict::Go,
         ""},
        {"bootloader name asks first",
         AppModeKind::Normal,
         {8 | 4 | 2 | 1, Stable, 1, 0},
         false,
         UploadVerdict::Ask,
         "Name of HEX is bootloader !!!\nProgram anyway ???"},
        {"hardware key question before the older one",
         AppModeKind::Normal,
         {4 | 1, Stable, 1, 0},
         false,
         UploadVerdict::Ask,
         "Name of HEX doesn't correspond HW Key !!!\nProgram anyway ???"},
        {"customer question",
         AppModeKind::Normal,
         {2 | 1, Stable, 1, 0},
         false,
         UploadVerdict::Ask,
         "Customer subversion of HEX doesn't correspond HW customer subversion !!!\n"
         "Program anyway ???"},
        {"older file over a stable firmware",
         AppModeKind::Normal,
         {1, Stable, 1, 0},
         false,
         UploadVerdict::Ask,
         Older},
        {"older file but no stable firmware: no question",
         AppModeKind::Normal,
         {1, NoStable, 1, 0},
         false,
         UploadVerdict::Go,
         ""},
        {"question answered yes, unit locked",
         AppModeKind::Normal,
         {4, Stable, 1, 0},
         true,
         UploadVerdict::Go,
         ""},
        {"question answered yes still refuses an unlocked unit",
         AppModeKind::Normal,
         {4, Stable, 0, 0},
         true,
         UploadVerdict::Refuse,
         NotLocked},
        {"the question comes before the lock refusal",
         AppModeKind::Normal,
         {4, Stable, 0, 0},
         false,
         UploadVerdict::Ask,
         "Name of HEX doesn't correspond HW Key !!!\nProgram anyway ???"},
        {"unlocked unit",
         AppModeKind::Normal,
         {0, Stable, 0, 0},
         false,
         UploadVerdict::Refuse,
         NotLocked},
        {"lock refusal before the fuse refusal",
         AppModeKind::Normal,
         {0, Stable, 0, 5},
         false,
         UploadVerdict::Refuse,
         NotLocked},
        {"fuse error",
         AppModeKind::Normal,
         {0, Stable, 1, 0x08},
         false,
         UploadVerdict::Refuse,
         FuseError},
        {"updater refuses a bootloader",
         AppModeKind::Updater,
         {8 | 4, Stable, 1, 0},
         false,
         UploadVerdict::Refuse,
         "Name of HEX is bootloader !!!\nPrograming disabled !!!"},
        {"updater refuses another hardware",
         AppModeKind::Updater,
         {4 | 2, Stable, 1, 0},
         false,
         UploadVerdict::Refuse,
         "Hardware doesn't correspond to this updater !!!\nPrograming disabled !!!"},
        {"updater refuses another customer version",
         AppModeKind::Updater,
         {2 | 1, Stable, 1, 0},
         false,
         UploadVerdict::Refuse,
         "Hardware customer version doesn't correspond to this updater !!!\n"
         "Programing disabled !!!"},
        {"updater asks about an older file even without stable firmware",
         AppModeKind::Updater,
         {1, NoStable, 1, 0},
         false,
         UploadVerdict::Ask,
         Older},
        {"updater goes after yes",
         AppModeKind::Updater,
         {1, Stable, 1, 0},
         true,
         UploadVerdict::Go,
         ""},
        {"updater ignores lock and fuses",
         AppModeKind::Updater,
         {0, Stable, 0, 0x0F},
         false,
         UploadVerdict::Go,
         ""},
        {"fuse tester never programs",
         AppModeKind::FuseTester,
         {0, Stable, 1, 0},
         false,
         UploadVerdict::Drop,
         ""},
    };
    for (const auto& c : cases) {
        const auto decision = tarnwick::DecideUploadFromFacts(c.mode, c.facts, c.confirmed);
        EXPECT_EQ(decision.Verdict, c.verdict) << c.what;
        EXPECT_EQ(decision.Text, c.text) << c.what;
    }
}

} // namespace
