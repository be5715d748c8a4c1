#include "fuzz/unit_answers.h"

#include "front/present/unit_information.h"
#include "link/bootloader_commands.h"
#include "link/head_reader.h"
#include "link/jobs/ee_access.h"
#include "link/link_settings.h"
#include "link/link_unit.h"
#include "link/port_exchange.h"
#include "platform/memory_pipe.h"

#include <algorithm>
#include <array>

namespace tarnwick::fuzz {

// An answer of 300 bytes (0x012C) is preceded by the bytes 2C 01.
void AppendAnswer(TAnswers& answers, std::span<const std::uint8_t> answer) {
    answers.push_back(static_cast<std::uint8_t>(answer.size() & 0xFFU));
    answers.push_back(static_cast<std::uint8_t>((answer.size() >> 8U) & 0xFFU));
    answers.insert(answers.end(), answer.begin(), answer.end());
}

std::optional<std::span<const std::uint8_t>> TakeAnswer(std::span<const std::uint8_t>& answers) {
    if (answers.size() < 2) {
        return std::nullopt;
    }
    // A length beyond what is left is cut: a prefix of 10 with 4 bytes behind it gives those 4 and
    // leaves the input empty.
    const std::size_t length =
        std::min<std::size_t>(answers[0] | (std::size_t{answers[1]} << 8U), answers.size() - 2);
    const std::span<const std::uint8_t> answer = answers.subspan(2, length);
    answers = answers.subspan(2 + length);
    return answer;
}

bool RunLinkAgainst(const TUnitAnswer& unit) {
    auto [linkEnd, unitEnd] = MakeMemoryPipe();
    PortExchange port;
    // No reference images are given: the check of the bootloader finds none to compare with.
    const LinkSettings settings;
    if (port.Attach(std::move(linkEnd), "fuzz")) {
        return false;
    }
    LinkUnit linked;
    BootloaderCommands commands(port, linked.Head);
    HeadReader head(commands, linked, settings);
    SerialTransport* line = unitEnd.get();
    port.SetFrameTrace([&](const FrameTraceEvent& event) {
        if (event.Dir != FrameTraceEvent::Direction::ToUnit) {
            return;
        }
        if (const auto answer = unit(event.Bytes)) {
            (void)line->Write(*answer, 0);
        }
    });

    port.WriteByte(0xBF);
    (void)commands.SendCmd(0x00);
    const bool read = head.Read() == HeadRead::Read;
    if (read) {
        (void)ComputeUnitInformation(linked.Head);
        (void)UnitEeInfoOf(linked.Head, false).EeCapability;
        (void)commands.ReadBlock(0, std::clamp(static_cast<int>(linked.Head.PageSize), 1, 255));
        (void)commands.ReadPageCrc(0);
        std::uint8_t value = 0;
        (void)commands.LoadByte(0x100, value);
        (void)port.Ping();
    }
    port.SetFrameTrace({});
    return read;
}

} // namespace tarnwick::fuzz
