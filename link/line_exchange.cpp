#include "link/line_exchange.h"

#include "link/frame_codec.h"

#include <algorithm>

namespace tarnwick {

namespace {

constexpr std::size_t kTraceMax = 255;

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
    // Tries from itself and the 15 indices after it. At most 12 open answers plus this request's
    // own need 13 steps, so the awaited index stays within reach.
    for (int k = 0; k <= 15; ++k) {
        if (index == to) {
            return k;
        }
        index = NextAnswerIndex(index);
    }
    return -1;
}

LineExchange::Step Decided(ExchangeResult result, bool drain) {
    return {LineExchange::Verdict::Decided, result, drain, LineExchange::Heard::Nothing, {}};
}

} // namespace

void LineExchange::SetTraceText(std::string text) {
    traceText_ = std::move(text);
    if (traceText_.size() > kTraceMax) {
        traceText_.resize(kTraceMax);
    }
}

void LineExchange::AppendTraceText(std::string_view text) {
    traceText_ += text;
    if (traceText_.size() > kTraceMax) {
        traceText_.resize(kTraceMax); // the link's trace texts are plain ASCII
    }
}

void LineExchange::Open(int index) {
    seqCounter_ = index;
    openAnswers_ = 0;
    // Which commands get their code repeated in the answer is learned afresh for each connection;
    // RestartCount leaves it alone.
    answerCarriesCode_ = {};
    sessionOpen_ = true;
}

void LineExchange::RestartCount() {
    seqCounter_ = 0;
    openAnswers_ = 0;
}

// The returned span points into txFrame_ and holds this frame until the next Command. An oversized
// count is cut without notice, first to kMaxFrameData and then to what data holds, so a count of
// 300 with 64 bytes sends 64.
std::span<const std::uint8_t>
LineExchange::Command(int code, int count, std::span<std::uint8_t> data, std::uint8_t key) {
    const std::uint8_t zero = 0;
    std::span<const std::uint8_t> source = data;
    count = std::clamp(count, 0, static_cast<int>(kMaxFrameData));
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
    txLength_ =
        BuildCommandFrame(command, source.first(static_cast<std::size_t>(count)), key, txFrame_);
    txFirstData_ = source[0];
    Expect(command, AnswersWithMessage(command), key);
    return {txFrame_.data(), txLength_};
}

void LineExchange::NoteFailedCommand() {
    AppendTraceText(" [" + Hex2(txFrame_[0]) + "|" + Hex2(txFrame_[1]) + "|" + Hex2(txFirstData_) +
                    "..]");
}

// Resets the reading state but not the count or the open answers: answers still owed to earlier
// requests bear on this one.
void LineExchange::Expect(std::uint8_t code, bool message, std::uint8_t key) {
    code_ = code;
    message_ = message;
    key_ = key;
    part_ = Part::First;
    candidate_ = false;
}

LineExchange::Step LineExchange::WithHeard(Heard what, Step step) const {
    step.What = what;
    step.Bytes = std::span<const std::uint8_t>(rxFrame_.data(), received_);
    return step;
}

LineExchange::Step LineExchange::Take(std::optional<std::uint8_t> byte) {
    return part_ == Part::First ? TakeFirst(byte) : TakeMessageByte(byte);
}

// seqCounter_ stays as it is: whether the unit counted the lost request shows only in the index of
// a later answer.
void LineExchange::AnswerLost() {
    openAnswers_ = std::min(openAnswers_ + 1, kMaxOpenAnswers);
}

LineExchange::Step LineExchange::TakeFirst(std::optional<std::uint8_t> byte) {
    received_ = 0;
    if (!byte) {
        SetTraceText(message_ ? "<error rdmsg WHAT>" : "<NO ack/nack>");
        if (!sessionOpen_) {
            return Decided(ExchangeResult::NoAnswer, false);
        }
        openAnswers_ = candidate_ ? 0 : std::min(openAnswers_ + 1, kMaxOpenAnswers);
        return Decided(ExchangeResult::NoAnswer, true);
    }
    const std::uint8_t first = *byte;
    if (!sessionOpen_ && !message_) {
        // Before a connection, whatever comes where an acknowledge is due is judged as one.
        rxFrame_[0] = first;
        received_ = 1;
        return WithHeard(Heard::Acknowledge, Decided(CheckAck(first), false));
    }
    rxFrame_[0] = first;
    received_ = 1;
    rxCommand_ = first;
    if (IsAcknowledgeByte(first)) {
        if (!sessionOpen_) {
            return WithHeard(Heard::Acknowledge,
                             Decided(AckWhereMessageDue(CheckAck(first)), false));
        }
        bool drain = false;
        const std::optional<ExchangeResult> result = TakeAcknowledge(first, drain);
        if (!result) {
            return WithHeard(Heard::Acknowledge,
                             {Verdict::Skipped, ExchangeResult::Answered, false, {}, {}});
        }
        return WithHeard(Heard::Acknowledge, Decided(*result, drain));
    }
    part_ = Part::Index;
    return {};
}

LineExchange::Step LineExchange::TakeMessageByte(std::optional<std::uint8_t> byte) {
    if (!byte) {
        switch (part_) {
        case Part::Index:
            SetTraceText("<error rdmsg INDEX>");
            return MessageDamaged(ExchangeResult::MessageCutAtIndex);
        case Part::Length:
            SetTraceText("<error rdmsg DLEN>");
            return MessageDamaged(ExchangeResult::MessageCutAtLength);
        case Part::Data:
            SetTraceText("<error rdmsg D " + Number(dataSeen_) + ">");
            return MessageDamaged(ExchangeResult::MessageCutInData);
        case Part::ChecksumLow:
            SetTraceText("<error rdmsg CRCLO>");
            return MessageDamaged(ExchangeResult::MessageCutAtChecksumLow);
        case Part::ChecksumHigh:
        case Part::First:
            SetTraceText("<error rdmsg CRCHI>");
            return MessageDamaged(ExchangeResult::MessageCutAtChecksumHigh);
        }
    }
    rxFrame_.at(received_++) = *byte;
    switch (part_) {
    case Part::Index:
        rxIndex_ = *byte;
        part_ = Part::Length;
        break;
    case Part::Length:
        lengthByte_ = *byte;
        rxLength_ = static_cast<int>(DataCountOf(lengthByte_));
        dataSeen_ = 0;
        part_ = Part::Data;
        break;
    case Part::Data:
        if (++dataSeen_ == rxLength_) {
            part_ = Part::ChecksumLow;
        }
        break;
    case Part::ChecksumLow:
        part_ = Part::ChecksumHigh;
        break;
    case Part::ChecksumHigh:
    case Part::First:
        part_ = Part::First;
        return MessageComplete();
    }
    return {};
}

LineExchange::Step LineExchange::MessageDamaged(ExchangeResult damaged) {
    part_ = Part::First;
    if (!sessionOpen_) {
        return WithHeard(Heard::Message, Decided(damaged, false));
    }
    AnswerLost();
    return WithHeard(Heard::Message, Decided(message_ ? damaged : ExchangeResult::Refused, true));
}

LineExchange::Step LineExchange::MessageComplete() {
    if (!MessageChecksumOk(std::span<const std::uint8_t>(rxFrame_.data(), received_))) {
        SetTraceText("<CRC_ER>");
        return MessageDamaged(ExchangeResult::ChecksumWrong);
    }
    Step heard = WithHeard(Heard::Message, {});
    std::copy_n(rxFrame_.begin() + kMessageHeader, rxData_.size(), rxData_.begin());
    DescrambleMessageData(
        std::span<std::uint8_t>(rxData_).first(static_cast<std::size_t>(rxLength_)), lengthByte_,
        key_);
    if (!sessionOpen_) {
        seqCounter_ = NextAnswerIndex(seqCounter_);
        heard.Outcome = Verdict::Decided;
        if (seqCounter_ != rxIndex_) {
            SetTraceText("<DATA index error " + Number(seqCounter_) + " <- " + Number(rxIndex_) +
                         ">");
            seqCounter_ = rxIndex_;
            heard.Result = ExchangeResult::MessageIndexError;
        }
        return heard;
    }
    bool drain = false;
    const std::optional<ExchangeResult> result = TakeMessage(drain);
    heard.Outcome = result ? Verdict::Decided : Verdict::Skipped;
    heard.Result = result.value_or(ExchangeResult::Answered);
    heard.Drain = drain;
    return heard;
}

ExchangeResult LineExchange::CheckAck(std::uint8_t byte) {
    const Acknowledge decoded = DecodeAcknowledge(byte);
    const int index = decoded.Index;
    if (!decoded.ParityOk) {
        SetTraceText(BadAckText(byte));
        return ExchangeResult::Refused;
    }
    rxIndex_ = index;
    if (decoded.Ack) {
        SetTraceText("<ACK " + Number(index) + ">");
        seqCounter_ = NextAnswerIndex(seqCounter_);
        if (seqCounter_ != index) {
            SetTraceText("<ACK index error " + Number(seqCounter_) + " <= " + Number(index) + ">");
        }
        return ExchangeResult::Answered;
    }
    SetTraceText("<NACK " + Number(index) + ">");
    if (seqCounter_ != index) {
        SetTraceText("<NACK index error " + Number(seqCounter_) + " <= " + Number(index) + ">");
        seqCounter_ = index;
        return ExchangeResult::NackIndexError;
    }
    return ExchangeResult::Refused;
}

// The unit answers in order, and every acknowledge and message carries the next index of
// its count. Once a request went unanswered (a time-out, a damaged answer) the unit may or
// may not have carried it out, so its count is seqCounter_ plus up to openAnswers_, and
// answers still on their way to those requests carry indices in that window. This request's
// answer is taken only with the index after the window: the index of an earlier request's
// answer would pair its bytes with the wrong request (a late read answer taken for the next
// block). An answer inside the window is skipped and narrows it; a NACK carries the count as
// it stands, so this request's NACK has the window's last index.
std::optional<ExchangeResult> LineExchange::TakeAcknowledge(std::uint8_t byte, bool& drain) {
    const auto judged = [this](ExchangeResult said) {
        return message_ ? AckWhereMessageDue(said) : said;
    };
    const Acknowledge decoded = DecodeAcknowledge(byte);
    const int index = decoded.Index;
    if (!decoded.ParityOk) {
        SetTraceText(BadAckText(byte));
        AnswerLost();
        drain = true;
        return judged(ExchangeResult::Refused);
    }
    rxIndex_ = index;
    const int steps = AnswersBetween(seqCounter_, index);
    if (decoded.Ack) {
        SetTraceText("<ACK " + Number(index) + ">");
        if (steps == openAnswers_ + 1) {
            seqCounter_ = index;
            openAnswers_ = 0;
            // An acknowledge where a message was due: the unit took the request, but
            // this is no answer to read.
            drain = message_;
            return judged(ExchangeResult::Answered);
        }
        if (steps >= 1 && steps <= openAnswers_) {
            seqCounter_ = index;
            openAnswers_ -= steps;
            candidate_ = candidate_ || !message_;
            return std::nullopt;
        }
        SetTraceText("<ACK index error " + Number(IndexAfter(seqCounter_, openAnswers_ + 1)) +
                     " <= " + Number(index) + ">");
        seqCounter_ = index;
        openAnswers_ = 0;
        drain = true;
        return judged(ExchangeResult::AckIndexError);
    }
    SetTraceText("<NACK " + Number(index) + ">");
    if (steps == openAnswers_) {
        seqCounter_ = index;
        openAnswers_ = 0;
        return judged(ExchangeResult::Refused);
    }
    if (steps >= 0 && steps < openAnswers_) {
        // An earlier request's NACK, or this one's: the request it answers was not carried
        // out and took no index, so the window shrinks by one more.
        seqCounter_ = index;
        openAnswers_ -= steps + 1;
        candidate_ = true;
        return std::nullopt;
    }
    SetTraceText("<NACK index error " + Number(IndexAfter(seqCounter_, openAnswers_)) +
                 " <= " + Number(index) + ">");
    seqCounter_ = index;
    openAnswers_ = 0;
    drain = true;
    return judged(ExchangeResult::NackIndexError);
}

std::optional<ExchangeResult> LineExchange::TakeMessage(bool& drain) {
    const int steps = AnswersBetween(seqCounter_, rxIndex_);
    CodeRule& carriesCode = answerCarriesCode_.at(code_ & 0x7FU);
    const bool codeFits = carriesCode != CodeRule::Carried || rxCommand_ == code_;
    if (steps == openAnswers_ + 1) {
        seqCounter_ = rxIndex_;
        openAnswers_ = 0;
        if (!message_) {
            SetTraceText("<DATA " + Number(rxIndex_) + " instead of ACK>");
            drain = true;
            return ExchangeResult::Refused;
        }
        if (!codeFits) {
            SetTraceText("<DATA code error " + Hex2(code_) + " <- " +
                         Hex2(static_cast<unsigned>(rxCommand_)) + ">");
            drain = true;
            return ExchangeResult::CodeMismatch;
        }
        if (carriesCode == CodeRule::NotSeen) {
            carriesCode = rxCommand_ == code_ ? CodeRule::Carried : CodeRule::NotCarried;
        }
        return ExchangeResult::Answered;
    }
    if (steps >= 1 && steps <= openAnswers_) {
        seqCounter_ = rxIndex_;
        openAnswers_ -= steps;
        candidate_ = candidate_ || (message_ && codeFits);
        return std::nullopt;
    }
    SetTraceText("<DATA index error " + Number(IndexAfter(seqCounter_, openAnswers_ + 1)) + " <- " +
                 Number(rxIndex_) + ">");
    seqCounter_ = rxIndex_;
    openAnswers_ = 0;
    drain = true;
    return message_ ? ExchangeResult::MessageIndexError : ExchangeResult::Refused;
}

} // namespace tarnwick
