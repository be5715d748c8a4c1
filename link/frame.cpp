#include "link/czutchan.h"

#include "link/bootloader_protocol.h"
#include "link/frame_codec.h"

#include <algorithm>
#include <array>
#include <chrono>

namespace tarnwick {

namespace {

constexpr std::size_t kTraceMax = 255;
// Values of AnswerCarriesCode.
constexpr std::uint8_t kCodeNotSeen = 0;
constexpr std::uint8_t kCodeCarried = 1;
constexpr std::uint8_t kCodeNotCarried = 2;

std::string Hex2(unsigned value) {
    constexpr std::string_view kDigits = "0123456789abcdef";
    return {kDigits[(value >> 4U) & 0x0FU], kDigits[value & 0x0FU]};
}

std::string Number(int value) {
    return std::to_string(value);
}

std::string BadAckText(std::uint8_t byte) {
    const Acknowledge decoded = DecodeAcknowledge(byte);
    return std::string(decoded.Ack ? "<BAD ACK " : "<BAD NACK ") + Number(decoded.Index) + " (0x" +
           Hex2(byte) + ")>";
}

int IndexAfter(int index, int answers) {
    for (int k = 0; k < answers; ++k) {
        index = NextAnswerIndex(index);
    }
    return index;
}

// How many answers lead the unit's count from index from to index to: 0 when they are the
// same, -1 when to is not reached within one round of the count.
int AnswersBetween(int from, int to) {
    int index = from;
    for (int k = 0; k <= 15; ++k) {
        if (index == to) {
            return k;
        }
        index = NextAnswerIndex(index);
    }
    return -1;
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
    const auto command = static_cast<std::uint8_t>(code & 0xFF);
    const std::size_t length = BuildCommandFrame(
        command, source.first(static_cast<std::size_t>(count)), ScrambleKey, TxFrame);

    const std::span<const std::uint8_t> frame(TxFrame.data(), length);
    if (PortHandle) {
        BytesWritten = static_cast<std::uint32_t>(PortHandle->Write(frame));
    }
    Trace(FrameTraceEvent::Direction::ToUnit, FrameTraceEvent::Kind::Command, frame);

    const bool message = AnswersWithMessage(command);
    int result = 0;
    if (SessionOpen) {
        result = ReadAnswerTo(command, message);
    } else {
        result = message ? ReadMessage() : ReadAck();
    }
    if (result != 0) {
        AppendTraceText(" [" + Hex2(command) + "|" + Hex2(frame[1]) + "|" + Hex2(source[0]) +
                        "..]");
    }
    return result;
}

int CZUTchan::ReadMessageBody(std::uint8_t first) {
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

    RxFrame.at(received++) = first;
    RxCommand = first;
    std::uint8_t byte = 0;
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
    RxLength = static_cast<int>(DataCountOf(lengthByte));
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
    if (!MessageChecksumOk(std::span<const std::uint8_t>(RxFrame.data(), received))) {
        SetTraceText("<CRC_ER>");
        return 16;
    }
    DescrambleMessageData(RxData.first(length), lengthByte, ScrambleKey);
    return 0;
}

int CZUTchan::ReadMessage() {
    RxData = std::span<std::uint8_t, 258>(RxFrame.data() + kMessageHeader, 258);
    std::uint8_t first = 0;
    if (ReadByte(first) == 0) {
        SetTraceText("<error rdmsg WHAT>");
        return 1;
    }
    if (IsAcknowledgeByte(first)) {
        RxCommand = first;
        RxFrame[0] = first;
        Trace(FrameTraceEvent::Direction::FromUnit, FrameTraceEvent::Kind::Ack,
              std::span<const std::uint8_t>(RxFrame.data(), 1));
        return 256 + CheckAck(first);
    }
    if (const int damaged = ReadMessageBody(first); damaged != 0) {
        return damaged;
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
    const Acknowledge decoded = DecodeAcknowledge(byte);
    const int index = decoded.Index;
    if (!decoded.ParityOk) {
        SetTraceText(BadAckText(byte));
        return 2;
    }
    RxIndex = index;
    if (decoded.Ack) {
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

// The unit answers in order, and every acknowledge and message carries the next index of
// its count. Once a request went unanswered (a time-out, a damaged answer) the unit may or
// may not have carried it out, so its count is SeqCounter plus up to OpenAnswers, and answers
// still on their way to those requests carry indices in that window. This request's answer
// is taken only with the index after the window: the index of an earlier request's answer
// would pair its bytes with the wrong request (a late read answer taken for the next
// block). An answer inside the window is skipped and narrows it; a NACK carries the count
// as it stands, so this request's NACK has the window's last index.
int CZUTchan::ReadAnswerTo(std::uint8_t code, bool message) {
    // An answer seen inside the window that may have been this request's: when nothing
    // follows it, the unit owes no more answers.
    bool candidate = false;
    for (;;) {
        RxData = std::span<std::uint8_t, 258>(RxFrame.data() + kMessageHeader, 258);
        std::uint8_t first = 0;
        if (ReadByte(first) == 0) {
            SetTraceText(message ? "<error rdmsg WHAT>" : "<NO ack/nack>");
            OpenAnswers = candidate ? 0 : std::min(OpenAnswers + 1, kMaxOpenAnswers);
            return FailDrained(1);
        }
        std::optional<int> result;
        if (IsAcknowledgeByte(first)) {
            RxCommand = first;
            RxFrame[0] = first;
            Trace(FrameTraceEvent::Direction::FromUnit, FrameTraceEvent::Kind::Ack,
                  std::span<const std::uint8_t>(RxFrame.data(), 1));
            result = TakeAcknowledge(first, message, candidate);
        } else if (const int damaged = ReadMessageBody(first); damaged != 0) {
            OpenAnswers = std::min(OpenAnswers + 1, kMaxOpenAnswers);
            result = FailDrained(message ? damaged : 2);
        } else {
            result = TakeMessage(code, message, candidate);
        }
        if (result) {
            return *result;
        }
    }
}

std::optional<int> CZUTchan::TakeAcknowledge(std::uint8_t byte, bool message, bool& candidate) {
    const int answerBase = message ? 256 : 0;
    const Acknowledge decoded = DecodeAcknowledge(byte);
    const int index = decoded.Index;
    if (!decoded.ParityOk) {
        SetTraceText(BadAckText(byte));
        OpenAnswers = std::min(OpenAnswers + 1, kMaxOpenAnswers);
        return FailDrained(answerBase + 2);
    }
    RxIndex = index;
    const int steps = AnswersBetween(SeqCounter, index);
    if (decoded.Ack) {
        SetTraceText("<ACK " + Number(index) + ">");
        if (steps == OpenAnswers + 1) {
            SeqCounter = index;
            OpenAnswers = 0;
            // An acknowledge where a message was due: the unit took the request, but
            // this is no answer to read.
            return message ? FailDrained(answerBase) : 0;
        }
        if (steps >= 1 && steps <= OpenAnswers) {
            SeqCounter = index;
            OpenAnswers -= steps;
            candidate = candidate || !message;
            return std::nullopt;
        }
        SetTraceText("<ACK index error " + Number(IndexAfter(SeqCounter, OpenAnswers + 1)) +
                     " <= " + Number(index) + ">");
        SeqCounter = index;
        OpenAnswers = 0;
        return FailDrained(answerBase + 18);
    }
    SetTraceText("<NACK " + Number(index) + ">");
    if (steps == OpenAnswers) {
        SeqCounter = index;
        OpenAnswers = 0;
        return answerBase + 2;
    }
    if (steps >= 0 && steps < OpenAnswers) {
        // An earlier request's NACK, or this one's: the request it answers was not carried
        // out and took no index, so the window shrinks by one more.
        SeqCounter = index;
        OpenAnswers -= steps + 1;
        candidate = true;
        return std::nullopt;
    }
    SetTraceText("<NACK index error " + Number(IndexAfter(SeqCounter, OpenAnswers)) +
                 " <= " + Number(index) + ">");
    SeqCounter = index;
    OpenAnswers = 0;
    return FailDrained(answerBase + 19);
}

std::optional<int> CZUTchan::TakeMessage(std::uint8_t code, bool message, bool& candidate) {
    const int steps = AnswersBetween(SeqCounter, RxIndex);
    std::uint8_t& carriesCode = AnswerCarriesCode.at(code & 0x7FU);
    const bool codeFits = carriesCode != kCodeCarried || RxCommand == code;
    if (steps == OpenAnswers + 1) {
        SeqCounter = RxIndex;
        OpenAnswers = 0;
        if (!message) {
            SetTraceText("<DATA " + Number(RxIndex) + " instead of ACK>");
            return FailDrained(2);
        }
        if (!codeFits) {
            SetTraceText("<DATA code error " + Hex2(code) + " <- " + Hex2(RxCommand) + ">");
            return FailDrained(20);
        }
        if (carriesCode == kCodeNotSeen) {
            carriesCode = RxCommand == code ? kCodeCarried : kCodeNotCarried;
        }
        return 0;
    }
    if (steps >= 1 && steps <= OpenAnswers) {
        SeqCounter = RxIndex;
        OpenAnswers -= steps;
        candidate = candidate || (message && codeFits);
        return std::nullopt;
    }
    SetTraceText("<DATA index error " + Number(IndexAfter(SeqCounter, OpenAnswers + 1)) + " <- " +
                 Number(RxIndex) + ">");
    SeqCounter = RxIndex;
    OpenAnswers = 0;
    return FailDrained(message ? 17 : 2);
}

int CZUTchan::FailDrained(int result) {
    DrainLine();
    return result;
}

void CZUTchan::DrainLine() {
    const int timeout = CurrentTimeout;
    if (!PortHandle || timeout <= 0) {
        return;
    }
    SetTimeout(kDrainQuietMs);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainLimitMs);
    std::array<std::uint8_t, 64> drained{};
    std::size_t n = 0;
    auto traceDrained = [&] {
        if (n > 0) {
            Trace(FrameTraceEvent::Direction::FromUnit, FrameTraceEvent::Kind::Raw,
                  std::span<const std::uint8_t>(drained.data(), n));
            n = 0;
        }
    };
    std::uint8_t byte = 0;
    while (StopRequested == 0 && std::chrono::steady_clock::now() < until && ReadByte(byte) == 1) {
        drained.at(n++) = byte;
        if (n == drained.size()) {
            traceDrained();
        }
    }
    traceDrained();
    SetTimeout(timeout);
}

int CZUTchan::AdvanceSeq() const {
    return NextAnswerIndex(SeqCounter);
}

int CZUTchan::Ping() {
    auto answer = [this] { return SessionOpen ? ReadAnswerTo(kPingByte, false) : ReadAck(); };
    WriteByte(kPingByte);
    if (answer() == 0) {
        return 0;
    }
    WriteByte(kPingByte);
    return answer() == 0 ? 0 : 1;
}

} // namespace tarnwick
