/*
 * Decides from plain facts whether an upload goes ahead, needs a question, is refused or is
 * dropped. DecideUploadFromFacts picks the rules by appMode: the updater has its own set, while
 * the normal tool asks about the name first and then tests lock and fuse state. Nothing is
 * remembered between calls, so the operator's answer comes back in as questionConfirmed.
 */
#include "front/decide/upload_decision.h"

#include "product/firmware_info.h"
#include "product/firmware_name.h"
#include "product/version_mark.h"

namespace tarnwick {

namespace {

constexpr int BitBootloader = kNameBootloader;
constexpr int BitHwKey = kNameOtherHardware;
constexpr int BitCustomer = kNameOtherCustomer;
constexpr int BitOlder = kNameOlderThanUnit;

UploadDecision Ask(const char* text) {
    return {UploadVerdict::Ask, text};
}
UploadDecision Refuse(const char* text) {
    return {UploadVerdict::Refuse, text};
}

// The first set bit in this order decides: bits 12 report the bootloader name, not the hardware
// key.
UploadDecision DecideForUpdater(const UploadCheckFacts& facts, bool questionConfirmed) {
    const int bits = facts.NameBits;
    if (bits & BitBootloader) {
        return Refuse("Name of HEX is bootloader !!!\nPrograming disabled !!!");
    }
    if (bits & BitHwKey) {
        return Refuse("Hardware doesn't correspond to this updater !!!\nPrograming disabled !!!");
    }
    if (bits & BitCustomer) {
        return Refuse("Hardware customer version doesn't correspond to this updater !!!\n"
                      "Programing disabled !!!");
    }
    // This is the only finding a Yes can pass; the three above refuse whatever questionConfirmed
    // says.
    if ((bits & BitOlder) && !questionConfirmed) {
        return Ask("You tray to upload an older version of HEX !!!\nProgram anyway ???");
    }
    // The updater does not look at the lock and fuse state.
    return {};
}

// At most one question is asked, for the gravest bit. With bits 5 the operator is asked about the
// hardware key and hears nothing of the older version.
UploadDecision NormalToolQuestion(const UploadCheckFacts& facts) {
    const int bits = facts.NameBits;
    if (bits & BitBootloader) {
        return Ask("Name of HEX is bootloader !!!\nProgram anyway ???");
    }
    if (bits & BitHwKey) {
        return Ask("Name of HEX doesn't correspond HW Key !!!\nProgram anyway ???");
    }
    if (bits & BitCustomer) {
        return Ask("Customer subversion of HEX doesn't correspond HW customer subversion !!!\n"
                   "Program anyway ???");
    }
    // An older file only matters when the unit holds a firmware that runs.
    if ((bits & BitOlder) && facts.BootFlag == kBootFlagStable) {
        return Ask("You tray to upload an older version of HEX !!!\nProgram anyway ???");
    }
    return {};
}

} // namespace

std::string SignatureRefusalText(const SignatureCheck& check) {
    return std::string(SignatureVerdictText(check.Verdict)) + ", programming disabled !\n" +
           SignatureSubjectText(check);
}

UploadDecision DecideUploadFromFacts(int appMode, const UploadCheckFacts& facts,
                                     bool questionConfirmed) {
    if (appMode == kAppModeFuseTester) {
        return {UploadVerdict::Drop, {}};
    }
    if (appMode == kAppModeUpdater) {
        return DecideForUpdater(facts, questionConfirmed);
    }
    // One Yes skips all name questions, not just the one shown; the lock and fuse tests below
    // still run.
    if (!questionConfirmed) {
        UploadDecision question = NormalToolQuestion(facts);
        if (question.Verdict != UploadVerdict::Go) {
            return question;
        }
    }
    // Zero means not locked, which is also the default of UploadCheckFacts, so facts left unfilled
    // refuse here.
    if (facts.Locked == 0) {
        return Refuse("Ignition NOT Locked, programming disabled !");
    }
    if (facts.FuseErrors != 0) {
        return Refuse("Ignition FUSE error, programming disabled !");
    }
    return {};
}

} // namespace tarnwick
