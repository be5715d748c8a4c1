/*
 * Checks how a station's ports share firmware files: a file is read once for the ports that need
 * it, a slow read holds up no port with another file, and a changed file, a new signature or a
 * failed read leads to a new read. SlowShare supplies the reader for most tests; it counts reads
 * and holds those of one file until Release, so threads can be lined up without sleeping. The last
 * test leaves StationFirmware aside and checks the turn that directory searches take.
 */
#include "cli/station_firmware.h"

#include "front/auto/firmware_search.h"
#include "front/firmware/firmware_read.h"
#include "signing/minisign_key.h"
#include "tests/support/minisign_keys.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace tarnwick::cli {
namespace {

using test::TTempFolder;

// Both names end in the 5 that UnitNamed sets as customer and differ in the pattern, so a search
// for dci2 finds the first and not the second.
constexpr const char* kDci2 = "261201A_dci2_5.hex";
constexpr const char* kTci8 = "261201A_tci8_5.hex";

DeviceHead UnitNamed(const std::string& patterns) {
    DeviceHead head;
    head.FirmwareNamePatterns = patterns;
    head.PatternCustomer = 5;
    return head;
}

// A share on which the reads of one file hang until the test lets them go; every read is
// counted.
class SlowShare {
public:
    explicit SlowShare(std::string stalled) : Stalled_(std::move(stalled)) {}

    // The returned reader keeps a pointer to this object, so the SlowShare must outlive each
    // StationFirmware that was given it.
    StationFirmware::FileReader Reader() {
        return [this](const std::filesystem::path& file) {
            {
                // The lock covers the counting and the stall but not the read below, so other
                // files can be read at the same time. The wait gives the lock up while it sleeps,
                // which lets Reads, Release and other readers go on.
                std::unique_lock lock(Lock_);
                ++Reads_[file.filename().string()];
                if (file.filename() == Stalled_) {
                    ++Waiting_;
                    // Tells AwaitStall that the read has arrived. One condition variable serves
                    // both AwaitStall and the hanging reads, hence notify_all.
                    Changed_.notify_all();
                    Changed_.wait(lock, [this] { return Released_; });
                }
            }
            return ReadFirmwareFile(file, kAppModeNormal);
        };
    }
    // Returns once a read of the stalled file hangs.
    void AwaitStall() {
        // Waiting_ never goes down, so this returns at once when the read came before the call.
        std::unique_lock lock(Lock_);
        Changed_.wait(lock, [this] { return Waiting_ > 0; });
    }
    void Release() {
        {
            // Set under the lock: otherwise a reader that has just checked Released_ but is not
            // yet asleep could miss the notification and hang. The flag stays set, so a Release
            // before the first read turns the share into a plain counting reader.
            const std::lock_guard lock(Lock_);
            Released_ = true;
        }
        Changed_.notify_all();
    }
    int Reads(const std::string& name) {
        const std::lock_guard lock(Lock_);
        return Reads_[name];
    }

private:
    std::string Stalled_;
    std::mutex Lock_;
    std::condition_variable Changed_;
    std::map<std::string, int> Reads_;
    int Waiting_ = 0;
    bool Released_ = false;
};

class StationFirmwareTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The end-of-file record alone makes a valid Intel HEX file without data.
        test::WriteFile(folder_ / kDci2, ":00000001FF\n");
        test::WriteFile(folder_ / kTci8, ":00000001FF\n");
    }

    StationChoice Choose(StationFirmware& firmware, const std::string& patterns) {
        return firmware.Choose(UnitNamed(patterns), {}, std::chrono::hours(1));
    }

    TTempFolder folder_;
    // Stalls the dci2 file from the start: a test that reads this file through share_ has to call
    // Release, or the read never returns.
    SlowShare share_{kDci2};
};

TEST_F(StationFirmwareTest, AReadThatHangsHoldsUpOnlyThePortsThatNeedThatFile) {
    StationFirmware firmware = StationFirmware::OneDirectory(folder_.Path(), share_.Reader());
    auto stalled = std::async(std::launch::async, [&] { return Choose(firmware, "dci2"); });
    // The second port may start only when the dci2 read hangs; otherwise it could finish first and
    // the test would prove nothing.
    share_.AwaitStall();

    auto tci8 = std::async(std::launch::async, [&] { return Choose(firmware, "tci8"); });
    // Bounded only so that a port held up by the other's read fails instead of hanging.
    const bool served = tci8.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(served) << "the port waited for another port's read";
    // When the tci8 port is held up by the stalled read, get() below would block for ever unless
    // that read is let go.
    if (!served) {
        share_.Release();
    }
    const StationChoice other = tci8.get();
    EXPECT_EQ(other.Verdict, StationVerdict::Upload) << other.Text;
    ASSERT_TRUE(other.Firmware);
    EXPECT_EQ(other.Firmware->Name, (folder_ / kTci8).string());

    // A second port with the same unit waits for the read already under way.
    auto same = std::async(std::launch::async, [&] { return Choose(firmware, "dci2"); });
    // The second port may call Choose before or after this point. Either way both ports must get
    // the same firmware from a single read.
    share_.Release();
    const StationChoice first = stalled.get();
    const StationChoice second = same.get();
    EXPECT_EQ(first.Verdict, StationVerdict::Upload) << first.Text;
    EXPECT_EQ(second.Verdict, StationVerdict::Upload) << second.Text;
    ASSERT_TRUE(first.Firmware);
    EXPECT_EQ(first.Firmware->Name, (folder_ / kDci2).string());
    EXPECT_EQ(first.Firmware, second.Firmware);
    EXPECT_EQ(share_.Reads(kDci2), 1);
}

TEST_F(StationFirmwareTest, AFileIsReadOnceUntilItsSizeOrTimeChanges) {
    share_.Release();
    StationFirmware firmware = StationFirmware::OneFile(folder_ / kTci8, share_.Reader());
    // The file is the tci8 one and the unit asks for dci2, yet the verdict is Upload: a station
    // given one file offers it without matching the name pattern.
    const StationChoice first = firmware.Choose(UnitNamed("dci2"), {}, {});
    const StationChoice again = firmware.Choose(UnitNamed("tci8"), {}, {});
    EXPECT_TRUE(first.AnyVersion);
    EXPECT_EQ(first.Verdict, StationVerdict::Upload);
    EXPECT_EQ(first.Firmware, again.Firmware);
    EXPECT_EQ(share_.Reads(kTci8), 1);

    // The text grows from 12 to 28 bytes, so the change shows in the size even where the file
    // system's clock is too coarse to give a new time.
    test::WriteFile(folder_ / kTci8, ":020000040000FA\n:00000001FF\n");
    const StationChoice changed = firmware.Choose(UnitNamed("tci8"), {}, {});
    EXPECT_EQ(share_.Reads(kTci8), 2);
    ASSERT_TRUE(changed.Firmware);
    EXPECT_EQ(changed.Firmware->Text, ":020000040000FA\n:00000001FF\n");
}

// A failed read is not kept as the file's result: two calls to Choose make two reads, so a file
// that turns up later can still be used.
TEST_F(StationFirmwareTest, AFileThatCannotBeReadIsTriedAgainForTheNextUnit) {
    share_.Release();
    const auto missing = folder_ / "missing.hex";
    StationFirmware firmware = StationFirmware::OneFile(missing, share_.Reader());
    const StationChoice first = firmware.Choose(UnitNamed("dci2"), {}, {});
    EXPECT_EQ(first.Verdict, StationVerdict::NoFirmware);
    EXPECT_NE(first.Text.find("Can't open file !"), std::string::npos) << first.Text;
    (void)firmware.Choose(UnitNamed("dci2"), {}, {});
    EXPECT_EQ(share_.Reads("missing.hex"), 2);
}

// A file's signature is checked with every read of it, and a signature put beside the file
// after it was read (a release copied before its signature) makes it read again.
TEST_F(StationFirmwareTest, ASignatureThatComesLaterIsSeen) {
    const auto key = test::MakeMinisignKey(folder_.Path(), "release");
    SignatureTrust trust;
    trust.Configured = trust.Required = true;
    trust.Keys.push_back(*ParseMinisignPublicKey(test::ReadFile(key.Public)));
    StationFirmware firmware =
        StationFirmware::OneFile(folder_ / kDci2, StationFirmware::SignedReader(trust));
    const StationChoice first = Choose(firmware, "dci2");
    // The signature result is filled in even without a signature file; it then holds
    // NoSignatureFile instead of being empty.
    ASSERT_TRUE(first.Firmware && first.Firmware->Signature);
    EXPECT_EQ(first.Firmware->Signature->Verdict, SignatureVerdict::NoSignatureFile);
    EXPECT_EQ(Choose(firmware, "dci2").Firmware, first.Firmware);

    // Only the signature is added and the firmware keeps its content, so the new verdict shows
    // that the signature file is watched too.
    test::SignWithMinisign(key, folder_ / kDci2, "release");
    const StationChoice signedNow = Choose(firmware, "dci2");
    ASSERT_TRUE(signedNow.Firmware && signedNow.Firmware->Signature);
    EXPECT_EQ(signedNow.Firmware->Signature->Verdict, SignatureVerdict::Valid);
    EXPECT_EQ(signedNow.Firmware->Signature->TrustedComment, "release");
}

// While another thread searches a directory a search waits for its end; it gives up at its
// time limit or at once when stopped.
TEST(FirmwareSearchTurnTest, ASearchWaitsForTheRunningOneWithinItsLimitOrUntilStopped) {
    TTempFolder folder;
    test::WriteFile(folder / kDci2, ":00000001FF\n");
    const FirmwareSearchRequest request{folder.Path().string() + "/", "dci2", "hex", 5};

    // Held through a pointer so that reset() can end the turn in the middle of the test. The zero
    // limit is enough because no other search is running.
    auto holder =
        std::make_unique<FirmwareSearchTurn>(std::chrono::milliseconds{0}, std::stop_token{});
    ASSERT_TRUE(holder->Held());
    // The turn is not tied to a thread: even the thread that holds it gets no result, here at once
    // and below after 30 ms.
    EXPECT_FALSE(SearchFirmwareDirectory(request, false).has_value());
    EXPECT_FALSE(
        SearchFirmwareDirectory(request, false, std::chrono::milliseconds(30), {}).has_value());

    // With a limit of an hour, only the stop can end this search in time. It may come before the
    // search waits or during the wait; both must give no result.
    std::stop_source stop;
    auto stopped = std::async(std::launch::async, [&] {
        return SearchFirmwareDirectory(request, false, std::chrono::hours(1), stop.get_token());
    });
    stop.request_stop();
    EXPECT_FALSE(stopped.get().has_value());

    auto waiting = std::async(std::launch::async, [&] {
        return SearchFirmwareDirectory(request, false, std::chrono::hours(1), {});
    });
    // Ending the turn lets the waiting search run. If that thread has not started yet, it finds
    // the turn free, with the same result.
    holder.reset();
    const auto found = waiting.get();
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->FoundPath, folder.Path().string() + "/" + kDci2);
}

} // namespace
} // namespace tarnwick::cli
