#pragma once

#include <chrono>
#include <memory>

#include "tests/capture/card/reader/SmartCardReaderTestSupport.h"
#include "tests/support/PcscdBenchFixture.h"

namespace mirun::test {

// A card reader of its own on pcsc-lite, against a real pcscd with vpcd and the virtual card,
// reading photos too; events_ holds what it told its form.
class SmartCardReaderPcscdFixture : public PcscdBenchFixture {
protected:
    // pcscd notices cards within 400 ms; a whole read takes a fraction of a second.
    static constexpr std::chrono::seconds kEventWait{10};

    void SetUp() override {
        PcscdBenchFixture::SetUp();
        if (IsSkipped()) {
            return;
        }
        reader_ = std::make_unique<TSmartCardReaderThread>();
        events_.Hook(*reader_);
        reader_->CanReadPicture = true;
    }
    void TearDown() override {
        reader_.reset();
        PcscdBenchFixture::TearDown();
    }

    void InsertAndWaitForPcscd(ThaiIdCardModel card, int slot = 0) {
        Bench().InsertCard(std::move(card), slot);
        ASSERT_TRUE(Bench().WaitForReaderState(slot, SCARD_STATE_PRESENT, std::chrono::seconds(5)));
    }
    bool WaitFor(const char* event, int count,
                 std::chrono::milliseconds wait = std::chrono::milliseconds(kEventWait)) {
        return PumpEventsUntil([&] { return events_.Count(event) >= count; }, wait);
    }

    std::unique_ptr<TSmartCardReaderThread> reader_;
    ReaderEvents events_;
};

}  // namespace mirun::test
