/*
 * Carries out the bootloader's side of the protocol: the owner passes in bytes and the current
 * time and gets back answers to send. Bytes gather into a frame, which is checked and descrambled,
 * then logged, matched against the injected faults and run as a command. Commands share a current
 * address, a page buffer and the unit's memories. Delays and rate changes are handed back inside
 * the answer instead of being carried out here. Power-on starts a new session, and on SH-2 it also
 * drops flash changes that were not committed.
 */
#include "unitsim/unit_engine.h"

#include <algorithm>

namespace tarnwick::unitsim {

namespace {

constexpr std::uint32_t kDataMemorySize = 0x10000;
constexpr std::size_t kInfoSize = 48;
// Eleven groups of four bytes. Groups 0 and 1 hold the start vector, and groups 2 to 10 each carry
// two bytes of the 48-byte block.
constexpr std::size_t kInfoFormSize = 44;

std::uint8_t Low(std::uint32_t value) {
    return static_cast<std::uint8_t>(value & 0xFF);
}

// Offsets of the 48-byte block that the 44-byte form carries in its groups 2 to 10.
constexpr std::array<std::size_t, 9> kFormGroupOffsets{30, 32, 34, 36, 38, 40, 42, 44, 46};

} // namespace

UnitEngine::UnitEngine(const Options& options)
    : options_(options), commandSet_(UnitCommandSet(options.identity)),
      pageSize_(static_cast<std::uint32_t>(options.identity.pageSize)),
      pageProgramTime_(options.pageProgramTime), flash_(options.identity.flashSize, 0xFF),
      eeprom_(options.eepromSize, 0xFF), data_(kDataMemorySize, 0), fuses_(options.identity.fuses) {
    buffer_.fill(0xFF);
    InitialiseBootloaderArea();
    // Taken after the bootloader area is filled in, so that an SH-2 power-on before the first
    // commit brings back flash with its start vector.
    committed_ = flash_;
    if (options_.identity.family == UnitFamily::Avr) {
        if (auto registers = TwiRegistersOfProcessor(options_.identity.processorCode)) {
            // The EEPROM model keeps a reference to eeprom_, so in a copied or moved engine it
            // would still work on the old engine's memory.
            twi_.emplace(*registers, eeprom_, options_.eepromWriteCycle, options_.eepromPullupMask);
        }
    }
}

void UnitEngine::InitialiseBootloaderArea() {
    const UnitIdentity& id = options_.identity;
    const std::uint32_t start = UnitBootloaderStart(id);
    if (id.family == UnitFamily::Avr) {
        // Bootloader code: the given bytes, else a pattern that differs between keys, so
        // that reference-image checks have something to compare.
        for (std::uint32_t a = start; a < id.flashSize; ++a) {
            // Multiplying by 7 repeats after 256 bytes, so the last term shifts each further block
            // by 13: with key K, offset 0 gives K and offset 256 gives K + 13, modulo 256.
            const std::size_t offset = a - start;
            flash_[a] = offset < id.bootloaderCode.size()
                            ? id.bootloaderCode[offset]
                            : Low(offset * 7U + id.hwKey + (offset >> 8U) * 13U);
        }
        // Goes in last because it replaces the final bytes of the pattern or of the given code.
        const Bytes head = UnitAvrHeadTable(id);
        std::copy(head.begin(), head.end(), flash_.begin() + (id.flashSize - head.size()));
        return;
    }
    if (id.family == UnitFamily::DsPic) {
        for (std::uint32_t a = start; a < id.flashSize; ++a) {
            flash_[a] = Low((a - start) * 5U + 0x11U);
        }
    }
    // The start vector that the bootloader keeps in bytes 0-7: a jump to itself.
    const std::uint32_t target = id.family == UnitFamily::DsPic ? start / 2 : 0x00FF8000U;
    // The target's low and middle bytes come first, its high byte in the second instruction word.
    // Four bytes here stand for two dsPIC program addresses, so a bootloader at byte 0x15000 has
    // the target 0xA800 and the vector 00 A8 04 00 00 00 00 00.
    const Bytes vector{Low(target), Low(target >> 8U), 0x04, 0x00, Low(target >> 16U), 0x00, 0x00,
                       0x00};
    std::copy(vector.begin(), vector.end(), flash_.begin());
}

// ---- power and announcements

void UnitEngine::PowerOn(Clock::time_point now) {
    // Resets the session only: page buffer, EEPROM, data memory, fuses, log and faults keep their
    // contents. The first announcement is due at once.
    state_ = PowerState::Announcing;
    announceEnd_ = now + options_.announceDuration;
    nextAnnounce_ = now;
    index_ = 0;
    baud_ = kStartBaud;
    address_ = 0;
    partial_.clear();
    if (options_.identity.family == UnitFamily::Sh2) {
        flash_ = committed_;
    }
}

// Index, rate and address stay as they are, so GoIdle afterwards resumes the old session, while
// PowerOn begins a new one.
void UnitEngine::PowerOff() {
    state_ = PowerState::Off;
    partial_.clear();
}

void UnitEngine::GoIdle() {
    state_ = PowerState::Idle;
    partial_.clear();
}

bool UnitEngine::TakeAnnouncement(Clock::time_point now) {
    if (state_ != PowerState::Announcing) {
        return false;
    }
    // The end is tested first, so nothing is sent at the end time itself: with 100 ms and 3000 ms
    // the last announcement is due at 2900 ms.
    if (now >= announceEnd_) {
        state_ = PowerState::Idle;
        return false;
    }
    if (now < nextAnnounce_) {
        return false;
    }
    nextAnnounce_ += options_.announceInterval;
    // A late caller gets one announcement, not a burst of the missed ones. If one was due at 100
    // ms and the call comes at 350 ms, the next is due at 450 ms.
    if (nextAnnounce_ <= now) {
        nextAnnounce_ = now + options_.announceInterval;
    }
    return true;
}

// The end counts as a timer too, so that the owner can call TakeAnnouncement in time to switch the
// unit to Idle.
std::optional<UnitEngine::Clock::time_point> UnitEngine::NextTimer() const {
    if (state_ != PowerState::Announcing) {
        return std::nullopt;
    }
    return std::min(nextAnnounce_, announceEnd_);
}

// ---- bytes in

std::optional<UnitAnswer> UnitEngine::OnByte(std::uint8_t byte, Clock::time_point now) {
    if (state_ == PowerState::Off) {
        return std::nullopt;
    }
    // The gap is judged when the next byte arrives, so a stalled frame needs no timer. The late
    // byte is then taken as the start of a new frame or as a ping.
    if (!partial_.empty() && now - lastByte_ > options_.interByteTimeout) {
        partial_.clear();
    }
    lastByte_ = now;
    if (partial_.empty() && (byte & 0x80U) != 0) {
        // Outside a frame only the ping means something; command codes have bit 7 clear.
        return byte == kPingByte ? OnPing(now) : std::nullopt;
    }
    partial_.push_back(byte);
    if (partial_.size() < 2) {
        return std::nullopt;
    }
    // A count byte of 0 stands for 256. Code, count and two checksum bytes surround the data, so a
    // frame with one data byte is complete at 5 bytes.
    const std::size_t count = partial_[1] == 0 ? 256 : partial_[1];
    if (partial_.size() < count + 4) {
        return std::nullopt;
    }
    return OnFrame(now);
}

std::optional<UnitAnswer> UnitEngine::OnPing(Clock::time_point now) {
    if (state_ == PowerState::Announcing) {
        // The tool's answer to the announcement: the bootloader stays, without an
        // acknowledge, so that the acknowledge of the tool's 0x00 is the first one.
        state_ = PowerState::Idle;
        // Logged here and not through Exchange, so this ping does not move the fault counters.
        log_.push_back({kPingByte, {}, true, false});
        return std::nullopt;
    }
    return Exchange(kPingByte, {}, true, now);
}

std::optional<UnitAnswer> UnitEngine::OnFrame(Clock::time_point now) {
    Bytes frame;
    frame.swap(partial_);
    const std::uint8_t code = frame[0];
    const std::size_t count = frame[1] == 0 ? 256 : frame[1];
    const std::uint16_t received =
        static_cast<std::uint16_t>(frame[count + 2] | (frame[count + 3] << 8U));
    // The checksum covers code, count and the data as sent, so it must be taken before
    // descrambling.
    const bool good =
        UnitFrameCrc(std::span<const std::uint8_t>(frame.data(), count + 2)) == received;
    Bytes data(frame.begin() + 2, frame.begin() + static_cast<std::ptrdiff_t>(count + 2));
    if (CommandIsScrambled(code)) {
        for (std::size_t i = 0; i < data.size(); ++i) {
            data[i] = DescrambleCommandByte(data[i], i, options_.scrambleKey);
        }
    }
    // A damaged frame does not end the announcement, but it still goes on to Exchange.
    if (good && state_ == PowerState::Announcing) {
        state_ = PowerState::Idle;
    }
    return Exchange(code, data, good, now);
}

// Logs first, so that lost and refused commands are in the log too. The faults are picked before
// the command runs, because Execute may move the address that page faults are compared with.
UnitAnswer UnitEngine::Exchange(std::uint8_t code, const Bytes& data, bool checksumGood,
                                Clock::time_point now) {
    log_.push_back({code, data, checksumGood, false});
    const std::vector<SimulatedUnit::Fault> fired = FiredFaults(code);
    bool nack = !checksumGood;
    for (const auto& f : fired) {
        // Leaves before Ack or Nack is reached, so the answer index does not move and nothing is
        // sent.
        if (f.kind == SimulatedUnit::FaultKind::Unheard) {
            return {};
        }
        nack = nack || f.kind == SimulatedUnit::FaultKind::Nack;
    }
    UnitAnswer answer;
    if (nack) {
        answer = Nack();
    } else if (code == kPingByte) {
        answer = Ack();
    } else {
        answer = Execute(code, data, now);
    }
    // Decided before the faults change the bytes, so the log tells what the unit answered and not
    // what the line carried.
    log_.back().nacked = answer.bytes.size() == 1 && (answer.bytes[0] & 0x10U) == 0;

    Bytes garbage;
    for (const auto& f : fired) {
        const std::size_t size = answer.bytes.size();
        // Each fault works on the bytes left by the one before. If a dropped acknowledge has
        // emptied the answer, size - 1 wraps to a huge value, which is why the uses below test the
        // size first.
        const std::size_t at = f.byteIndex < 0 ? size - 1 : static_cast<std::size_t>(f.byteIndex);
        switch (f.kind) {
        case SimulatedUnit::FaultKind::CorruptAnswerByte:
            if (size > 0 && at < size) {
                answer.bytes[at] ^= f.value;
            }
            break;
        case SimulatedUnit::FaultKind::DropAnswerByte:
            if (size > 0 && at < size) {
                answer.bytes.erase(answer.bytes.begin() + static_cast<std::ptrdiff_t>(at));
            }
            break;
        case SimulatedUnit::FaultKind::LateAnswer:
            answer.delay += std::chrono::duration_cast<std::chrono::microseconds>(f.delay);
            break;
        case SimulatedUnit::FaultKind::Garbage:
            garbage.insert(garbage.end(), f.garbage.begin(), f.garbage.end());
            break;
        case SimulatedUnit::FaultKind::Disappear:
        case SimulatedUnit::FaultKind::Nack:
        case SimulatedUnit::FaultKind::Unheard:
            break;
        }
    }
    // Garbage goes in after the loop, so that byte positions of corrupt and drop faults refer to
    // the answer itself.
    answer.bytes.insert(answer.bytes.begin(), garbage.begin(), garbage.end());
    for (const auto& f : fired) {
        if (f.kind == SimulatedUnit::FaultKind::Disappear) {
            // Counts the garbage as well: with 3 garbage bytes before a 1-byte acknowledge, -1
            // closes after 4 bytes, and a position of 9 is limited to 4.
            const int all = static_cast<int>(answer.bytes.size());
            answer.closeAfter = f.byteIndex >= 0 ? std::min(f.byteIndex, all) : all;
        }
    }
    return answer;
}

std::vector<SimulatedUnit::Fault> UnitEngine::FiredFaults(std::uint8_t code) {
    std::vector<SimulatedUnit::Fault> fired;
    for (ArmedFault& armed : faults_) {
        const SimulatedUnit::Fault& f = armed.fault;
        // Arming is kept even if this exchange then fails the code or page test.
        armed.armed = armed.armed || f.armedBy < 0 || f.armedBy == code;
        if (!armed.armed || (f.code >= 0 && f.code != code) ||
            (f.page >= 0 && PageBase(static_cast<std::uint32_t>(f.page)) != PageBase(address_))) {
            continue;
        }
        // Counts matches even after the fault is used up. With occurrence 3 and times 2 it fires
        // on the third and fourth match, and the fired count holds it back from the fifth on.
        ++armed.seen;
        if (armed.seen < f.occurrence || armed.fired >= f.times) {
            continue;
        }
        ++armed.fired;
        ++faultsFired_;
        fired.push_back(f);
    }
    return fired;
}

void UnitEngine::InjectFault(const SimulatedUnit::Fault& fault) {
    faults_.push_back({fault});
}

void UnitEngine::ReadBackWrongOnce(std::uint32_t pageAddress, std::size_t offset) {
    wrongReadBack_[PageBase(pageAddress)] = offset;
}

void UnitEngine::ClearFaults() {
    faults_.clear();
    wrongReadBack_.clear();
}

// ---- answers

UnitAnswer UnitEngine::Ack() {
    index_ = NextAnswerIndex(index_);
    return UnitAnswer{{AcknowledgeByte(index_, true)}};
}

UnitAnswer UnitEngine::Nack() const {
    return UnitAnswer{{AcknowledgeByte(index_, false)}};
}

UnitAnswer UnitEngine::Message(std::uint8_t code, const Bytes& plain) {
    // Uses the same counter as Ack, so acknowledges and messages share one sequence; Nack leaves
    // it alone.
    index_ = NextAnswerIndex(index_);
    // 256 bytes are announced as 0, and this byte, not the true size, also goes into the
    // scrambling.
    const auto lengthByte = static_cast<std::uint8_t>(plain.size() & 0xFF);
    UnitAnswer answer;
    Bytes& out = answer.bytes;
    out.reserve(plain.size() + 5);
    out.push_back(static_cast<std::uint8_t>(code & 0x7F));
    out.push_back(static_cast<std::uint8_t>(index_));
    out.push_back(lengthByte);
    for (std::size_t i = 0; i < plain.size(); ++i) {
        out.push_back(ScrambleAnswerByte(plain[i], i, lengthByte, options_.scrambleKey));
    }
    const std::uint16_t crc = UnitFrameCrc(out);
    out.push_back(Low(crc));
    out.push_back(Low(crc >> 8U));
    return answer;
}

// ---- commands

UnitAnswer UnitEngine::Execute(std::uint8_t code, const Bytes& data, Clock::time_point now) {
    const UnitFamily family = options_.identity.family;
    // Tests only that there is one data byte, not its value, so the same test serves commands
    // whose byte is a count or a speed code.
    const bool oneZero = data.size() == 1;
    switch (code) {
    case 0x00:
    case 0x10:
        if (!oneZero) {
            return Nack();
        }
        if (code == 0x10) {
            FetchPage();
        }
        return Ack();
    case 0x01:
        return oneZero ? Message(code, UnitHeadAnswer(options_.identity)) : Nack();
    case 0x02:
        if (!oneZero || (commandSet_ & 4) == 0) {
            return Nack();
        } else {
            // The new rate travels with the acknowledge, so that the owner can send it at the old
            // rate and switch afterwards.
            UnitAnswer answer = Ack();
            answer.newBaud = BaudOfSpeedCode(data[0]);
            return answer;
        }
    case 0x03:
        return oneZero ? Message(code, {0x00}) : Nack();
    case 0x04:
    case 0x14:
    case 0x24:
        return ExecuteAddress(code, data);
    case 0x05:
        if (!oneZero || commandSet_ == 0 || fuses_.empty()) {
            return Nack();
        }
        return Message(code, fuses_);
    case 0x06:
        // The second byte must be the complement of the first, as the bootloader cannot undo the
        // change: 0xFC 0x03 is accepted and turns a stored 0xFF into 0xFC.
        if (family != UnitFamily::Avr || commandSet_ == 0 || data.size() != 2 ||
            data[1] != static_cast<std::uint8_t>(~data[0]) || fuses_.size() < 2) {
            return Nack();
        }
        // Lock bits can only be programmed (cleared), never erased by the bootloader.
        fuses_[1] &= data[0];
        return Ack();
    case 0x07:
        return family == UnitFamily::Sh2 && oneZero
                   ? Message(code, UnitHeadAnswer(options_.identity))
                   : Nack();
    case 0x08: {
        const std::uint32_t offset = address_ - PageBase(address_);
        // Limited by the buffer, not by the flash page; bytes beyond its end are dropped and the
        // command is still acknowledged.
        for (std::size_t i = 0; i < data.size() && offset + i < buffer_.size(); ++i) {
            buffer_[offset + i] = data[i];
        }
        return Ack();
    }
    case 0x09: {
        if (!oneZero) {
            return Nack();
        }
        const std::size_t count = data[0] == 0 ? 256 : data[0];
        const std::size_t offset = address_ - PageBase(address_);
        // At the start of a 128-byte page a count byte of 0 asks for 256 bytes, which
        // shortBufferReads cuts to 128.
        std::size_t end = std::min(offset + count, buffer_.size());
        if (options_.shortBufferReads) {
            end = std::min<std::size_t>(end, pageSize_);
        }
        if (end <= offset) {
            return Nack();
        }
        return Message(code, Bytes(buffer_.begin() + static_cast<std::ptrdiff_t>(offset),
                                   buffer_.begin() + static_cast<std::ptrdiff_t>(end)));
    }
    case 0x0A:
        if (!oneZero) {
            return Nack();
        }
        if (data[0] == 0xA0) {
            return Ack();
        }
        if (data[0] == 0xAA && family == UnitFamily::Sh2) {
            // This copy is what PowerOn restores. It is made at once; only the acknowledge waits
            // for the commit time.
            committed_ = flash_;
            ++commitCount_;
            UnitAnswer answer = Ack();
            answer.delay = options_.commitTime;
            return answer;
        }
        return Nack();
    case 0x0C:
        return ExecuteStore(data, now);
    case 0x0D:
        return ExecuteLoad(data);
    case 0x0F: {
        if (!oneZero) {
            return Nack();
        }
        // Must come before the index is reset, so that this acknowledge still carries the next
        // index of the ending session.
        UnitAnswer answer = Ack();
        // The session ends: the next one counts its answers from 1 again, at 57600 baud.
        index_ = 0;
        answer.newBaud = kStartBaud;
        return answer;
    }
    case 0x19:
        return ReadFlashAnswer(code, data);
    case 0x1B:
        return oneZero && commandSet_ != 0 ? PageChecksums(code) : Nack();
    case 0x60:
    case 0x68:
        return ExecuteProgram(code, data);
    default:
        return Nack();
    }
}

UnitAnswer UnitEngine::ExecuteAddress(std::uint8_t code, const Bytes& data) {
    if (data.size() < 2 || data.size() > 4) {
        return Nack();
    }
    std::uint32_t address = 0;
    // The low byte comes first: 00 80 01 gives 0x018000.
    for (std::size_t i = 0; i < data.size(); ++i) {
        address |= static_cast<std::uint32_t>(data[i]) << (8U * i);
    }
    // The refusals come before address_ is set, so a NACK leaves the current address where it was.
    if (address >= flash_.size()) {
        return Nack();
    }
    if (code == 0x24 && !PageWritable(PageBase(address))) {
        return Nack();
    }
    address_ = address;
    if (code == 0x14) {
        FetchPage();
    }
    UnitAnswer answer = Ack();
    if (code == 0x24) {
        const std::uint32_t base = PageBase(address);
        std::fill_n(flash_.begin() + base, pageSize_, 0xFF);
        // Flash is already erased by now; the delay only holds back the acknowledge.
        answer.delay = pageProgramTime_;
    }
    return answer;
}

UnitAnswer UnitEngine::ExecuteStore(const Bytes& data, Clock::time_point now) {
    // The length tells the two forms apart: a single byte is stored at the current address, which
    // does not advance.
    if (data.size() == 1) {
        if (address_ >= kDataMemorySize) {
            return Nack();
        }
        // Interface registers go to the EEPROM model and not to data_, since a store to the
        // control register has to run a bus step.
        if (twi_ && twi_->Handles(address_)) {
            twi_->Store(address_, data[0], now);
        } else {
            data_[address_] = data[0];
        }
        return Ack();
    }
    // Direct EEPROM write: address low, high, count, count bytes.
    if ((commandSet_ & 2) == 0 || data.size() < 3 || data.size() != data[2] + 3U ||
        eeprom_.empty()) {
        return Nack();
    }
    // 02 00 03 AA BB CC writes three bytes from address 0x0002. Addresses past the end wrap to the
    // start.
    const std::uint32_t start = data[0] | (data[1] << 8U);
    for (std::size_t i = 0; i < data[2]; ++i) {
        eeprom_[(start + i) % eeprom_.size()] = data[3 + i];
    }
    return Ack();
}

UnitAnswer UnitEngine::ExecuteLoad(const Bytes& data) {
    if (data.size() == 1) {
        if (address_ >= kDataMemorySize) {
            return Nack();
        }
        const std::uint8_t value =
            twi_ && twi_->Handles(address_) ? twi_->Load(address_) : data_[address_];
        return Message(0x0D, {value});
    }
    // Direct EEPROM read: the three request bytes, then the EEPROM bytes.
    if ((commandSet_ & 2) == 0 || data.size() != 3 || data[2] + 3U > 256 || eeprom_.empty()) {
        return Nack();
    }
    // The three echoed bytes leave room for 253 EEPROM bytes in a 256-byte message, hence the
    // limit above.
    Bytes answer(data.begin(), data.end());
    const std::uint32_t start = data[0] | (data[1] << 8U);
    for (std::size_t i = 0; i < data[2]; ++i) {
        answer.push_back(eeprom_[(start + i) % eeprom_.size()]);
    }
    return Message(0x0D, answer);
}

UnitAnswer UnitEngine::ExecuteProgram(std::uint8_t code, const Bytes& data) {
    std::uint32_t base = PageBase(address_);
    std::uint32_t offset = address_ - base;
    if (code == 0x60) {
        // The dsPIC first page, sent plain; the bootloader keeps its own start vector.
        if (options_.identity.family != UnitFamily::DsPic) {
            return Nack();
        }
        // Page 0 is programmed whatever the current address is, and the address then moves to the
        // page after it.
        base = 0;
        offset = 0;
    }
    if (!PageWritable(base)) {
        return Nack();
    }
    // The data goes over what the buffer already holds, so a short block is completed by bytes
    // loaded or fetched before. A 256-byte page can come as 128 bytes with 0x08 at its start and
    // 128 with 0x68 at offset 128.
    for (std::size_t i = 0; i < data.size() && offset + i < buffer_.size(); ++i) {
        buffer_[offset + i] = data[i];
    }
    ProgramPage(base);
    address_ = base + pageSize_;
    UnitAnswer answer = Ack();
    answer.delay = pageProgramTime_;
    return answer;
}

UnitAnswer UnitEngine::ReadFlashAnswer(std::uint8_t code, const Bytes& data) {
    if (data.size() != 1) {
        return Nack();
    }
    const std::size_t count = data[0] == 0 ? 256 : data[0];
    if (address_ + count > flash_.size()) {
        return Nack();
    }
    Bytes out;
    out.reserve(count);
    std::uint32_t page = PageBase(address_);
    // Read once for each page touched and not for each byte, because PageAsRead uses up a pending
    // wrong read-back; with a call per byte the changed byte would mostly be missed.
    Bytes pageBytes = PageAsRead(page);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t a = address_ + static_cast<std::uint32_t>(i);
        if (PageBase(a) != page) {
            page = PageBase(a);
            pageBytes = PageAsRead(page);
        }
        out.push_back(pageBytes[a - page]);
    }
    return Message(code, out);
}

UnitAnswer UnitEngine::PageChecksums(std::uint8_t code) {
    Bytes page = PageAsRead(PageBase(address_));
    if (options_.identity.family == UnitFamily::DsPic) {
        // The top byte of each 24-bit instruction word does not exist and reads as 0.
        for (std::size_t i = 3; i < page.size(); i += 4) {
            page[i] = 0;
        }
    }
    Bytes even;
    Bytes odd;
    for (std::size_t i = 0; i < page.size(); ++i) {
        (i % 2 == 0 ? even : odd).push_back(page[i]);
    }
    Bytes out;
    // Gives six bytes, low byte first: the checksum of the whole page, then of its even offsets,
    // then of its odd offsets.
    for (const Bytes* part : {&page, &even, &odd}) {
        const std::uint16_t crc = UnitFrameCrc(*part);
        out.push_back(Low(crc));
        out.push_back(Low(crc >> 8U));
    }
    return Message(code, out);
}

// ---- flash

std::uint32_t UnitEngine::PageBase(std::uint32_t address) const {
    return address - address % pageSize_;
}

bool UnitEngine::PageWritable(std::uint32_t pageBase) const {
    // Programming moves the address to the next page, which may lie past the end of flash.
    if (pageBase + pageSize_ > flash_.size()) {
        return false;
    }
    // AVR and dsPIC bootloaders protect their own area at the top of flash.
    return options_.identity.family == UnitFamily::Sh2 ||
           pageBase < UnitBootloaderStart(options_.identity);
}

void UnitEngine::ProgramPage(std::uint32_t pageBase) {
    std::uint32_t from = 0;
    if (pageBase == 0 && options_.identity.family != UnitFamily::Avr) {
        from = 8; // the start vector the bootloader keeps
    }
    // Bytes are replaced, not combined with the old ones, so a page needs no erase before it is
    // programmed.
    std::copy(buffer_.begin() + from, buffer_.begin() + pageSize_,
              flash_.begin() + pageBase + from);
}

void UnitEngine::FetchPage() {
    const std::uint32_t base = PageBase(address_);
    // Buffer bytes behind the first page length stay as they are, and a page-size probe depends on
    // that.
    std::copy_n(flash_.begin() + base, pageSize_, buffer_.begin());
}

UnitEngine::Bytes UnitEngine::PageAsRead(std::uint32_t pageBase) {
    Bytes page(flash_.begin() + pageBase, flash_.begin() + pageBase + pageSize_);
    if (options_.identity.family == UnitFamily::DsPic && options_.dsPicPhantomReadsZero) {
        for (std::size_t i = 3; i < page.size(); i += 4) {
            page[i] = 0;
        }
    }
    // Only this copy is changed, with all eight bits of the byte inverted, and the entry is then
    // removed, so a repeated read sees what flash holds.
    if (const auto wrong = wrongReadBack_.find(pageBase); wrong != wrongReadBack_.end()) {
        page[wrong->second % page.size()] ^= 0xFF;
        wrongReadBack_.erase(wrong);
    }
    return page;
}

// ---- memory access for the owner

UnitEngine::Bytes UnitEngine::ReadFlash(std::uint32_t address, std::size_t count) const {
    Bytes out(count, 0xFF);
    for (std::size_t i = 0; i < count && address + i < flash_.size(); ++i) {
        out[i] = flash_[address + i];
    }
    return out;
}

void UnitEngine::WriteFlash(std::uint32_t address, const Bytes& bytes) {
    for (std::size_t i = 0; i < bytes.size() && address + i < flash_.size(); ++i) {
        flash_[address + i] = bytes[i];
        // Both copies are written, so that contents set up by the owner survive an SH-2 power-on
        // without a commit.
        committed_[address + i] = bytes[i];
    }
}

UnitEngine::Bytes UnitEngine::ReadEeprom(std::uint32_t address, std::size_t count) const {
    Bytes out(count, 0xFF);
    for (std::size_t i = 0; i < count && address + i < eeprom_.size(); ++i) {
        out[i] = eeprom_[address + i];
    }
    return out;
}

void UnitEngine::WriteEeprom(std::uint32_t address, const Bytes& bytes) {
    for (std::size_t i = 0; i < bytes.size() && address + i < eeprom_.size(); ++i) {
        eeprom_[address + i] = bytes[i];
    }
}

std::uint8_t UnitEngine::ReadDataMemory(std::uint32_t address) const {
    if (address >= data_.size()) {
        return 0xFF;
    }
    return twi_ && twi_->Handles(address) ? twi_->Load(address) : data_[address];
}

void UnitEngine::WriteDataMemory(std::uint32_t address, std::uint8_t value) {
    if (address < data_.size()) {
        data_[address] = value;
    }
}

UnitEngine::Bytes UnitEngine::FirmwareInfo() const {
    const std::uint32_t at = UnitInfoAddress(options_.identity);
    if (options_.identity.family == UnitFamily::Avr) {
        return ReadFlash(at, kInfoSize);
    }
    const Bytes form = ReadFlash(at, kInfoFormSize);
    // The 44-byte form has no place for bytes 0 to 29, so they come back as 0xFF. Its bytes 8 and
    // 9 fill bytes 30 and 31, and its bytes 40 and 41 fill 46 and 47.
    Bytes info(kInfoSize, 0xFF);
    for (std::size_t g = 0; g < kFormGroupOffsets.size(); ++g) {
        info[kFormGroupOffsets[g]] = form[8 + 4 * g];
        info[kFormGroupOffsets[g] + 1] = form[9 + 4 * g];
    }
    return info;
}

void UnitEngine::SetFirmwareInfo(const Bytes& info48) {
    Bytes info = info48;
    info.resize(kInfoSize, 0xFF);
    const std::uint32_t at = UnitInfoAddress(options_.identity);
    if (options_.identity.family == UnitFamily::Avr) {
        WriteFlash(at, info);
        return;
    }
    // Read first, because the loop leaves bytes 0 to 7 alone and they must be written back
    // unchanged.
    Bytes form = ReadFlash(at, kInfoFormSize);
    for (std::size_t g = 0; g < kFormGroupOffsets.size(); ++g) {
        form[8 + 4 * g] = info[kFormGroupOffsets[g]];
        form[9 + 4 * g] = info[kFormGroupOffsets[g] + 1];
        form[10 + 4 * g] = 0xFF;
        form[11 + 4 * g] = 0x00;
    }
    WriteFlash(at, form);
}

UnitEngine::Bytes UnitEngine::CommittedFlash() const {
    return options_.identity.family == UnitFamily::Sh2 ? committed_ : flash_;
}

void UnitEngine::SetMemories(const Bytes& flash, const Bytes& eeprom, const Bytes& fuses) {
    flash_ = flash;
    flash_.resize(options_.identity.flashSize, 0xFF);
    // The identity describes the bootloader; it wins over what the file holds there.
    InitialiseBootloaderArea();
    if (options_.identity.family != UnitFamily::Avr) {
        // Takes the start vector back from the given flash after the call above has replaced it.
        // With fewer than eight bytes given, the rest keeps the default vector.
        std::copy_n(flash.begin(), std::min<std::size_t>(8, flash.size()), flash_.begin());
    }
    committed_ = flash_;
    // Copied in place, so eeprom_ keeps the size set by the options, and a shorter image leaves
    // the remaining bytes as they were.
    std::copy_n(eeprom.begin(), std::min(eeprom.size(), eeprom_.size()), eeprom_.begin());
    fuses_ = fuses;
}

} // namespace tarnwick::unitsim
