#pragma once

#include "link/bootloader_protocol.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarnwick {

// What an exchange came to (SendCommand's results). An acknowledge read where a message was
// due is a result of its own for each thing that acknowledge said (AckWhereMessageDue); the
// numbers are those a record shows (ExchangeNumber).
enum class ExchangeResult : std::uint16_t {
    Answered = 0,
    NoAnswer = 1,
    // For an acknowledge: a NACK, a damaged acknowledge, or a message where the acknowledge
    // was due.
    Refused = 2,
    MessageCutAtLength = 3,
    MessageCutInData = 4,
    MessageCutAtChecksumLow = 5,
    MessageCutAtChecksumHigh = 6,
    // A message cut after its first byte.
    MessageCutAtIndex = 7,
    ChecksumWrong = 16,
    MessageIndexError = 17,
    AckIndexError = 18,
    NackIndexError = 19,
    CodeMismatch = 20,
    AckWhereMessageDue = 256,
    RefusedWhereMessageDue = 258,
    AckIndexErrorWhereMessageDue = 274,
    NackIndexErrorWhereMessageDue = 275,
};

// An acknowledge read where a message was due, by what it said: Answered (the unit took the
// request), Refused, AckIndexError or NackIndexError.
constexpr ExchangeResult AckWhereMessageDue(ExchangeResult said) {
    switch (said) {
    case ExchangeResult::Answered:
        return ExchangeResult::AckWhereMessageDue;
    case ExchangeResult::AckIndexError:
        return ExchangeResult::AckIndexErrorWhereMessageDue;
    case ExchangeResult::NackIndexError:
        return ExchangeResult::NackIndexErrorWhereMessageDue;
    default:
        return ExchangeResult::RefusedWhereMessageDue;
    }
}

// The number a record shows for an exchange's result (a block write whose opening failed).
constexpr int ExchangeNumber(ExchangeResult result) {
    return static_cast<int>(result);
}

// The line protocol's exchange without I/O: it builds a request's frame, takes the bytes that
// come back one at a time (or the read that timed out), and says when the answer is decided,
// whether it was this request's, which earlier answers it skipped and whether the line must be
// drained before the result counts. The link's port shell writes and reads what it asks for.
class LineExchange {
public:
    // Earlier requests whose answers may still come: beyond this many the count is lost.
    static constexpr int kMaxOpenAnswers = 12;
    static constexpr std::size_t kDataArea = kMaxFrameData + 2;

    enum class Verdict {
        Reading, // more bytes of the answer are due
        Skipped, // an earlier request's answer was read whole and dropped; read on
        Decided, // Result is this request's result
    };
    enum class Heard { Nothing, Acknowledge, Message };
    // Whether this unit's messages answering a command start with its code: not seen yet on
    // this connection, yes, no.
    enum class CodeRule : std::uint8_t { NotSeen, Carried, NotCarried };
    struct Step {
        Verdict Outcome = Verdict::Reading;
        ExchangeResult Result = ExchangeResult::Answered;
        // The line is to be drained before Result is returned.
        bool Drain = false;
        // A frame heard whole or in part with this byte (for the frame trace).
        Heard What = Heard::Nothing;
        std::span<const std::uint8_t> Bytes;
    };

    // The frame of a request, in the link's own buffer: count 0 sends one data byte 0 (and sets
    // data[0] to 0); count above 256 is cut to 256, never more than data holds. Its answer is
    // then awaited (Expect).
    std::span<const std::uint8_t> Command(int code, int count, std::span<std::uint8_t> data,
                                          std::uint8_t key);
    // An answer is awaited for code: a message when message is set, else an acknowledge. While
    // a connection is open it must be this request's; before, the next one is taken as it
    // comes (an acknowledge with another index than the next one still counts).
    void Expect(std::uint8_t code, bool message, std::uint8_t key);
    // The next byte of the line, or nothing when the read timed out.
    Step Take(std::optional<std::uint8_t> byte);
    // Appends the note of the request that failed (" [code|length|first data byte..]").
    void NoteFailedCommand();

    // A connection opens with the unit's count at index: from then on answers are taken only
    // for the request they answer.
    void Open(int index);
    // The connection is over (or not yet open): answers are taken as they come.
    void Close() { sessionOpen_ = false; }
    // The count starts again, as after the leave command.
    void RestartCount();
    // The unit's count as last seen, with no answer open.
    void SetCount(int index) {
        seqCounter_ = index;
        openAnswers_ = 0;
    }

    bool SessionOpen() const { return sessionOpen_; }
    int SeqCounter() const { return seqCounter_; }
    int OpenAnswers() const { return openAnswers_; }
    CodeRule AnswerCarriesCode(std::uint8_t code) const {
        return answerCarriesCode_.at(code & 0x7FU);
    }
    int RxCommand() const { return rxCommand_; }
    int RxIndex() const { return rxIndex_; }
    int RxLength() const { return rxLength_; }
    // The data area of the last message, descrambled.
    std::span<const std::uint8_t, kDataArea> RxData() const { return rxData_; }
    // The note of the last exchange (cut to 255 characters).
    const std::string& TraceText() const { return traceText_; }
    void SetTraceText(std::string text);
    void AppendTraceText(std::string_view text);

private:
    enum class Part { First, Index, Length, Data, ChecksumLow, ChecksumHigh };

    Step TakeFirst(std::optional<std::uint8_t> byte);
    Step TakeMessageByte(std::optional<std::uint8_t> byte);
    Step MessageDamaged(ExchangeResult damaged);
    Step MessageComplete();
    ExchangeResult CheckAck(std::uint8_t byte);
    std::optional<ExchangeResult> TakeAcknowledge(std::uint8_t byte, bool& drain);
    std::optional<ExchangeResult> TakeMessage(bool& drain);
    void AnswerLost();
    // step, with the bytes received so far as a frame heard of kind what.
    Step WithHeard(Heard what, Step step) const;

    std::array<std::uint8_t, kMaxCommandFrame> txFrame_{};
    std::size_t txLength_ = 0;
    std::uint8_t txFirstData_ = 0;
    std::array<std::uint8_t, kMaxMessage> rxFrame_{};
    std::size_t received_ = 0;
    // The data area of the last complete message, descrambled; rxFrame_ keeps the bytes as
    // they came.
    std::array<std::uint8_t, kDataArea> rxData_{};
    int rxCommand_ = 0;
    int rxIndex_ = 0;
    int rxLength_ = 0;
    std::uint8_t lengthByte_ = 0;
    int dataSeen_ = 0;
    std::string traceText_;
    int seqCounter_ = 0;
    // Requests since seqCounter_ whose answers never came or came damaged: the unit may have
    // carried out each of them, so its count may be up to this many answers ahead.
    int openAnswers_ = 0;
    // By command code (bits 0-6).
    std::array<CodeRule, 128> answerCarriesCode_{};
    bool sessionOpen_ = false;

    // The answer awaited.
    std::uint8_t code_ = 0;
    bool message_ = false;
    std::uint8_t key_ = 0;
    Part part_ = Part::First;
    // An answer seen inside the window that may have been this request's: when nothing
    // follows it, the unit owes no more answers.
    bool candidate_ = false;
};

// The drain after a failed exchange: the line is read until it has been quiet for kQuietMs
// (the read timeout it runs under; an answer in flight has ended, and a unit that holds a
// partial frame has dropped it), but never past kLimitMs from its start (a line that keeps
// babbling).
class LineDrain {
public:
    static constexpr int kQuietMs = 100;
    static constexpr int kLimitMs = 1500;
    explicit LineDrain(std::chrono::steady_clock::time_point start)
        : until_(start + std::chrono::milliseconds(kLimitMs)) {}
    bool ReadOn(std::chrono::steady_clock::time_point now) const { return now < until_; }

private:
    std::chrono::steady_clock::time_point until_;
};

} // namespace tarnwick
