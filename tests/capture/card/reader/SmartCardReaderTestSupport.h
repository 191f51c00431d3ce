#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QObject>

#include "ApplicationSupport/text/CodePage874.h"
#include "ApplicationSupport/time/DateTime.h"
#include "capture/card/reader/SmartCardReaderThread.h"
#include "capture/card/thaiid/SmartCardResultRecord.h"
#include "tests/capture/card/pcsc/FakePcscApi.h"
#include "tools/standin/card/ThaiIdCardFixture.h"
#include "tools/standin/card/ThaiIdCardLayout.h"
#include "tools/standin/card/ThaiIdCardModel.h"

namespace mirun::test {

// The record a full read of the default fixture card gives.
inline SmartCardResultRecord ExpectedFixtureRecord(bool withPhoto = true) {
    const ThaiIdCardFixture fixture = DefaultThaiIdCardFixture();
    SmartCardResultRecord record;
    record.CID = "1101700230708";
    record.Pname_Thai = "นาย";
    record.FName_Thai = "สมชาย";
    record.LName_Thai = "ใจดี";
    record.Pname_Eng = "Mr.";
    record.FName_Eng = "Somchai";
    record.LName_Eng = "Jaidee";
    record.BirthDate = EncodeDate(1987, 1, 15);
    record.IssueDate = EncodeDate(2019, 6, 10);
    record.ExpireDate = EncodeDate(2027, 1, 14);
    record.AddrPart = "12/3";
    record.MooPart = "4";
    record.TambolName = "บางพลีใหญ่";
    record.AmphurName = "บางพลี";
    record.ProvinceName = "สมุทรปราการ";
    record.sex = "1";
    // The card pads the address with blanks; they stay.
    record.FullAddress =
        "12/3 หมู่ที่ 4 ตำบลบางพลีใหญ่ อำเภอบางพลี จังหวัดสมุทรปราการ" +
        std::string(kAddressField.length - Utf8ToCp874(fixture.address).size(), ' ');
    record.RawBirthDate = "25300115";
    if (withPhoto) {
        record.PersonPictureJPEGString = FixturePhotoJpeg();
    }
    return record;
}

// A card with the default fixture and this script.
inline ThaiIdCardModel FixtureCard(const ThaiIdCardScript& script = {}) {
    return ThaiIdCardModel(ThaiIdCardImage(DefaultThaiIdCardFixture()), script);
}

// The default fixture with another person's citizen ID and first name.
inline ThaiIdCardModel OtherPersonCard(const ThaiIdCardScript& script = {}) {
    ThaiIdCardFixture fixture = DefaultThaiIdCardFixture();
    fixture.citizenId = "3100500123457";
    fixture.thaiName = "นางสาว#มาลี##ศรีสุข";
    return ThaiIdCardModel(ThaiIdCardImage(fixture), script);
}

// What a reader told the form that holds it, in order.
struct ReaderEvents {
    std::vector<std::string> order;  // "insert", "remove", "done"
    std::vector<SmartCardResultRecord> reads;
    std::vector<std::string> log;

    // Hooks the handlers to reader, owned by owner (nullptr: by nobody).
    void Hook(TSmartCardReaderThread& reader, QObject* owner = nullptr) {
        reader.CardInsertEvent = TCardInsertEvent(owner, [this] { order.push_back("insert"); });
        reader.CardRemoveEvent = TCardRemoveEvent(owner, [this] { order.push_back("remove"); });
        reader.CardReadDoneEvent = TCardReadDoneEvent(owner, [this](SmartCardResultRecord record) {
            order.push_back("done");
            reads.push_back(std::move(record));
        });
        reader.UILogEvent =
            TUILogEvent(owner, [this](const std::string& line) { log.push_back(line); });
    }

    int Count(const std::string& name) const {
        int count = 0;
        for (const std::string& entry : order) {
            count += entry == name ? 1 : 0;
        }
        return count;
    }

    bool Logged(const std::string& line) const {
        for (const std::string& entry : log) {
            if (entry == line) {
                return true;
            }
        }
        return false;
    }
};

}  // namespace mirun::test
