#include "fuzz/unit_answers.h"
#include "link/link_test_access.h"

#include "front/present/unit_information.h"
#include "link/czutchan.h"
#include "platform/memory_pipe.h"

#include <algorithm>
#include <array>

namespace tarnwick::fuzz {

void AppendAnswer(TAnswers& answers, std::span<const std::uint8_t> answer) {
    answers.push_back(static_cast<std::uint8_t>(answer.size() & 0xFFU));
    answers.push_back(static_cast<std::uint8_t>((answer.size() >> 8U) & 0xFFU));
    answers.insert(answers.end(), answer.begin(), answer.end());
}

std::optional<std::span<const std::uint8_t>> TakeAnswer(std::span<const std::uint8_t>& answers) {
    if (answers.size() < 2) {
        return std::nullopt;
    }
    const std::size_t length =
        std::min<std::size_t>(answers[0] | (std::size_t{answers[1]} << 8U), answers.size() - 2);
    const std::span<const std::uint8_t> answer = answers.subspan(2, length);
    answers = answers.subspan(2 + length);
    return answer;
}

bool RunLinkAgainst(const TUnitAnswer& unit) {
    auto [linkEnd, unitEnd] = MakeMemoryPipe();
    CZUTchan link;
    // No reference images are given: the check of the bootloader finds none to compare with.
    if (link.AttachPort(std::move(linkEnd), "fuzz")) {
        return false;
    }
    SerialTransport* line = unitEnd.get();
    link.SetFrameTrace([&](const FrameTraceEvent& event) {
        if (event.Dir != FrameTraceEvent::Direction::ToUnit) {
            return;
        }
        if (const auto answer = unit(event.Bytes)) {
            (void)line->Write(*answer, 0);
        }
    });

    LinkTestAccess(link).WriteByte(0xBF);
    (void)LinkTestAccess(link).SendCmd(0x00);
    const bool read = LinkTestAccess(link).ReadDeviceHead() == HeadRead::Read;
    if (read) {
        (void)ComputeUnitInformation(link.Head());
        (void)link.UnitEeInfo().EeCapability;
        (void)LinkTestAccess(link).ReadBlock(
            0, std::clamp(static_cast<int>(link.Head().PageSize), 1, 255));
        (void)LinkTestAccess(link).ReadPageCrc(0);
        std::uint8_t value = 0;
        (void)LinkTestAccess(link).LoadByte(0x100, value);
        (void)LinkTestAccess(link).Ping();
    }
    link.SetFrameTrace({});
    return read;
}

} // namespace tarnwick::fuzz
