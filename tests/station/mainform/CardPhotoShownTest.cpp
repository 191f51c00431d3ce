// The card photos the main form shows (the person's and the officer's): one no card holds
// shows nothing and opens no step; a card's own photo shows.
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <QGroupBox>
#include <QLabel>

#include "ApplicationSupport/settings/SettingsStore.h"
#include "capture/card/reader/SmartCardReaderThread.h"
#include "station/mainform/MainFormUnit.h"
#include "tests/capture/card/reader/SmartCardReaderTestSupport.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/HostilePhoto.h"
#include "tests/support/ScriptedPcsc.h"
#include "tests/support/StationFolder.h"
#include "tests/support/TestClock.h"

namespace mirun {
namespace {

class CardPhotoShownTest : public testing::Test {
protected:
    void SetUp() override {
        TSmartCardReaderThread::SetSmartCardPcscApi(&pcsc_);
        SetHosVariable("hospital_code", "12345");
        SetHosVariable("idp_device_id", "IDP-9");
        form_ = std::make_unique<TMainForm>(nullptr, clock_);
        form_->SetTerminateCall([] {});
    }
    void TearDown() override {
        form_.reset();
        TSmartCardReaderThread::FreeSmartCardReaderThread();
        TSmartCardReaderThread::SetSmartCardPcscApi(nullptr);
    }

    // The person's card read with this photo; its citizen ID does not check out, so no
    // online step follows.
    void PersonCardRead(const ByteString& photo) {
        SmartCardResultRecord record = test::ExpectedFixtureRecord();
        record.CID = "1234";
        record.PersonPictureJPEGString = photo;
        form_->PersonSmartCardGroupBox->setVisible(false);
        form_->PersonCardReadDone(std::move(record));
    }
    void OfficerCardRead(const ByteString& photo) {
        auto officer = std::make_unique<TSmartCardReaderResult>();
        officer->CopyFromRecord(test::ExpectedFixtureRecord());
        officer->SetPicture(photo);
        form_->SetOfficerCredentials(std::move(officer), "");
        form_->UpdateOfficerInformation();
    }

    test::StationFolder station_;
    test::ScriptedPcsc pcsc_;
    test::TestClock clock_;
    std::unique_ptr<TMainForm> form_;
};

TEST_F(CardPhotoShownTest, APhotoNoCardHoldsShowsNothingAndOpensNoStep) {
    for (const test::HostilePhoto& photo : test::HostileCardPhotos()) {
        SCOPED_TRACE(photo.name);
        test::CapturedLog log;
        PersonCardRead(photo.bytes);
        EXPECT_TRUE(form_->PersonImage->pixmap().isNull());
        EXPECT_TRUE(form_->PersonSmartCardGroupBox->isHidden());
        // The card's bytes stay as read: they are the person's, not shown.
        EXPECT_EQ(form_->PersonSmartCardResult()->Picture(), photo.bytes);

        OfficerCardRead(photo.bytes);
        EXPECT_TRUE(form_->OfficerImage->pixmap().isNull());
        EXPECT_TRUE(log.Contains("Card photo refused"));
    }
}

TEST_F(CardPhotoShownTest, ACardsOwnPhotoShows) {
    PersonCardRead(test::FixturePhotoJpeg());
    EXPECT_FALSE(form_->PersonImage->pixmap().isNull());
    EXPECT_FALSE(form_->PersonSmartCardGroupBox->isHidden());
    EXPECT_EQ(form_->PersonSmartCardResult()->Picture(), test::FixturePhotoJpeg());

    OfficerCardRead(test::FixturePhotoJpeg());
    EXPECT_FALSE(form_->OfficerImage->pixmap().isNull());
}

}  // namespace
}  // namespace mirun
