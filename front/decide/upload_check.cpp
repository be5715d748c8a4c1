/*
 * Builds UploadCheckFacts from a unit's head and a firmware file and passes them to
 * DecideUploadFromFacts, once the signature raises no refusal. The attended and the unattended
 * check share FactsOf and differ in how they treat questions.
 */
#include "front/decide/upload_decision.h"

#include "front/firmware/firmware_signature.h"
#include "link/device_head.h"
#include "link/device_head_values.h"
#include "link/firmware_file.h"
#include "product/firmware_info.h"
#include "product/firmware_name.h"

namespace tarnwick {

namespace {

UploadCheckFacts FactsOf(const DeviceHead& head, const FirmwareFile& firmware) {
    const HeadValues values = HeadValuesOf(head);
    const FirmwareNameCheck check =
        CheckFirmwareName(values.HwKey, values.CustomerVersion,
                          FirmwareVersionMark(head.FirmwareInfo), firmware.Name, firmware.Mark);
    return UploadCheckFacts{check.Bits, head.FirmwareInfo[kInfoBootFlag], head.Locked,
                            head.FuseErrors};
}

} // namespace

UploadDecision DecideUpload(int appMode, const DeviceHead& head, const FirmwareFile& firmware,
                            bool questionConfirmed) {
    // The fuse tester skips the signature, so its upload is dropped silently instead of with a
    // refusal text. The dereference is valid because SignatureRefuses is false for an empty check.
    if (appMode != kAppModeFuseTester && SignatureRefuses(firmware.Signature)) {
        return {UploadVerdict::Refuse, SignatureRefusalText(*firmware.Signature)};
    }
    return DecideUploadFromFacts(appMode, FactsOf(head, firmware), questionConfirmed);
}

UploadDecision DecideUnattendedUpload(const DeviceHead& head, const FirmwareFile& firmware,
                                      bool anyVersion) {
    if (SignatureRefuses(firmware.Signature)) {
        return {UploadVerdict::Refuse, SignatureRefusalText(*firmware.Signature)};
    }
    constexpr int kOlderBit = 1;
    UploadCheckFacts facts = FactsOf(head, firmware);
    if (anyVersion) {
        // Clears the older bit alone: 5 becomes 4, so a wrong hardware key still refuses.
        facts.NameBits &= ~kOlderBit;
    }
    UploadDecision decision = DecideUploadFromFacts(kAppModeNormal, facts, false);
    // Only the verdict changes; the question's text stays and becomes the reason for the refusal.
    if (decision.Verdict == UploadVerdict::Ask || decision.Verdict == UploadVerdict::Drop) {
        decision.Verdict = UploadVerdict::Refuse;
    }
    return decision;
}

} // namespace tarnwick
