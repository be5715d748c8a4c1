#include "link/czutchan.h"

#include "link/frame_crc.h"

#include <algorithm>
#include <array>

namespace tarnwick {

namespace {

constexpr std::size_t kTraceMax = 255;
constexpr std::size_t kHeader = 3;

bool ParityOk(std::uint8_t byte) {
    auto bit = [byte](unsigned n) { return (byte >> n) & 1U; };
    const unsigned bit6 = bit(0) ^ bit(2) ^ bit(4);
    const unsigned bit5 = bit(1) ^ bit(3);
    return bit(6) == bit6 && bit(5) == bit5;
}

std::string Hex2(unsigned value) {
    constexpr std::string_view kDigits = "0123456789abcdef";
    return {kDigits[(value >> 4U) & 0x0FU], kDigits[value & 0x0FU]};
}

std::string Number(int value) {
    return std::to_string(value);
}

} // namespace

void CZUTchan::SetTraceText(std::string text) {
    TraceText = std::move(text);
    if (TraceText.size() > kTraceMax) {
        TraceText.resize(kTraceMax);
    }
}

void CZUTchan::AppendTraceText(std::string_view text) {
    TraceText += text;
    if (TraceText.size() > kTraceMax) {
        TraceText.resize(kTraceMax); // the link's trace texts are plain ASCII
    }
}

void CZUTchan::SetFrameTrace(FrameTraceSink sink) {
    trace_ = std::move(sink);
}

void CZUTchan::Trace(FrameTraceEvent::Direction dir, FrameTraceEvent::Kind what,
                     std::span<const std::uint8_t> bytes) const {
    if (trace_) {
        trace_(FrameTraceEvent{std::chrono::steady_clock::now(), dir, what, bytes});
    }
}

int CZUTchan::SendCommand(int code, int count, std::span<std::uint8_t> data) {
    const std::uint8_t zero = 0;
    std::span<const std::uint8_t> source = data;
    count = std::clamp(count, 0, static_cast<int>(kMaxData));
    count = std::min(count, static_cast<int>(data.size()));
    if (count == 0) {
        // One data byte 0 stands for "no data".
        if (!data.empty()) {
            data[0] = 0;
        }
        source = std::span<const std::uint8_t>(&zero, 1);
        count = 1;
    }
    const auto n = static_cast<std::size_t>(count);
    const auto command = static_cast<std::uint8_t>(code & 0xFF);
    const auto lengthByte = static_cast<std::uint8_t>(n & 0xFFU);
    TxFrame[0] = command;
    TxFrame[1] = lengthByte;
    const bool scrambled = (command & 0x0FU) == 0x08U;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t plain = source[i];
        TxFrame[2 + i] =
            scrambled ? static_cast<std::uint8_t>((plain ^ ScrambleKey) + i + 1) : plain;
    }
    const std::uint16_t crc = FrameCrc(std::span<const std::uint8_t>(TxFrame.data(), n + 2));
    TxFrame[2 + n] = static_cast<std::uint8_t>(crc & 0xFFU);
    TxFrame[3 + n] = static_cast<std::uint8_t>(crc >> 8U);

    const std::span<const std::uint8_t> frame(TxFrame.data(), n + 4);
    if (PortHandle) {
        BytesWritten = static_cast<std::uint32_t>(PortHandle->Write(frame));
    }
    Trace(FrameTraceEvent::Direction::ToUnit, FrameTraceEvent::Kind::Command, frame);

    const int result = (command & 0x01U) != 0 ? ReadMessage() : ReadAck();
    if (result != 0) {
        AppendTraceText(" [" + Hex2(command) + "|" + Hex2(lengthByte) + "|" + Hex2(source[0]) +
                        "..]");
    }
    return result;
}

int CZUTchan::ReadMessage() {
    RxData = std::span<std::uint8_t, 258>(RxFrame.data() + kHeader, 258);
    std::size_t received = 0;
    auto traceReceived = [&] {
        Trace(FrameTraceEvent::Direction::FromUnit, FrameTraceEvent::Kind::Message,
              std::span<const std::uint8_t>(RxFrame.data(), received));
    };
    auto next = [&](std::uint8_t& byte) {
        if (ReadByte(byte) == 0) {
            return false;
        }
        RxFrame.at(received++) = byte;
        return true;
    };

    std::uint8_t byte = 0;
    if (!next(byte)) {
        SetTraceText("<error rdmsg WHAT>");
        return 1;
    }
    RxCommand = byte;
    if ((byte & 0x80U) != 0) {
        Trace(FrameTraceEvent::Direction::FromUnit, FrameTraceEvent::Kind::Ack,
              std::span<const std::uint8_t>(RxFrame.data(), 1));
        return 256 + CheckAck(byte);
    }
    if (!next(byte)) {
        traceReceived();
        SetTraceText("<error rdmsg INDEX>");
        return 2;
    }
    RxIndex = byte;
    if (!next(byte)) {
        traceReceived();
        SetTraceText("<error rdmsg DLEN>");
        return 3;
    }
    const std::uint8_t lengthByte = byte;
    RxLength = lengthByte == 0 ? 256 : lengthByte;
    for (int i = 0; i < RxLength; ++i) {
        if (!next(byte)) {
            traceReceived();
            SetTraceText("<error rdmsg D " + Number(i) + ">");
            return 4;
        }
    }
    if (!next(byte)) {
        traceReceived();
        SetTraceText("<error rdmsg CRCLO>");
        return 5;
    }
    if (!next(byte)) {
        traceReceived();
        SetTraceText("<error rdmsg CRCHI>");
        return 6;
    }
    traceReceived();
    const auto length = static_cast<std::size_t>(RxLength);
    const auto sent = static_cast<std::uint16_t>(RxFrame.at(kHeader + length) |
                                                 (RxFrame.at(kHeader + length + 1) << 8U));
    if (FrameCrc(std::span<const std::uint8_t>(RxFrame.data(), kHeader + length)) != sent) {
        SetTraceText("<CRC_ER>");
        return 16;
    }
    for (std::size_t i = 0; i < length; ++i) {
        RxData[i] = static_cast<std::uint8_t>((RxData[i] + i - lengthByte) ^ ScrambleKey);
    }
    SeqCounter = AdvanceSeq();
    if (SeqCounter != RxIndex) {
        SetTraceText("<DATA index error " + Number(SeqCounter) + " <- " + Number(RxIndex) + ">");
        SeqCounter = RxIndex;
        return 17;
    }
    return 0;
}

int CZUTchan::ReadAck() {
    std::uint8_t byte = 0;
    if (ReadByte(byte) == 0) {
        SetTraceText("<NO ack/nack>");
        return 1;
    }
    const std::array<std::uint8_t, 1> one{byte};
    Trace(FrameTraceEvent::Direction::FromUnit, FrameTraceEvent::Kind::Ack, one);
    return CheckAck(byte);
}

int CZUTchan::CheckAck(std::uint8_t byte) {
    const int index = byte & 0x0F;
    const bool ack = (byte & 0x10U) != 0;
    if (!ParityOk(byte)) {
        SetTraceText(std::string(ack ? "<BAD ACK " : "<BAD NACK ") + Number(index) + " (0x" +
                     Hex2(byte) + ")>");
        return 2;
    }
    RxIndex = index;
    if (ack) {
        SetTraceText("<ACK " + Number(index) + ">");
        SeqCounter = AdvanceSeq();
        if (SeqCounter != index) {
            SetTraceText("<ACK index error " + Number(SeqCounter) + " <= " + Number(index) + ">");
        }
        return 0;
    }
    SetTraceText("<NACK " + Number(index) + ">");
    if (SeqCounter != index) {
        SetTraceText("<NACK index error " + Number(SeqCounter) + " <= " + Number(index) + ">");
        SeqCounter = index;
        return 19;
    }
    return 2;
}

int CZUTchan::Ping() {
    WriteByte(0xBF);
    if (ReadAck() == 0) {
        return 0;
    }
    WriteByte(0xBF);
    return ReadAck() == 0 ? 0 : 1;
}

} // namespace tarnwick
