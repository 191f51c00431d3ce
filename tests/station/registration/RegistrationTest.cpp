// The registration's request bodies and the judging of its replies, without the form.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QLocale>

#include "ApplicationSupport/time/DateTime.h"
#include "station/person/AddressTables.h"
#include "station/registration/Registration.h"

namespace mirun {
namespace {

using testing::HasSubstr;

// The card fields and the form's text fields hold the same values, so any request built from
// either side gives the same output; a test changes one field of this snapshot to see its effect.
RegistrationSnapshot Person() {
    RegistrationSnapshot person;
    TSmartCardReaderResult& card = person.card;
    card.SetCID("1101700230708");
    card.SetPname_Thai("นาย");
    card.SetFName_Thai("สมชาย");
    card.SetLName_Thai("ใจดี");
    card.SetPname_Eng("Mr.");
    card.SetFName_Eng("Somchai");
    card.SetLName_Eng("Jaidee");
    // The birth date goes in as an encoded date and comes out in both requests as "1987-01-15".
    card.SetBirthDate(EncodeDate(1987, 1, 15));
    // Sex "1" becomes the number 1: "gender" in the immunization person, "gender_id" in the
    // registration request.
    card.Setsex("1");
    card.SetFullAddress("12/3 หมู่ที่ 4");
    card.SetProvinceName("สมุทรปราการ");
    card.SetAmphurName("บางพลี");
    card.SetTambolName("บางพลีใหญ่");
    // The raw birth date text is set apart from the encoded date and shows up only as "raw" in the
    // failure report.
    card.SetRawBirthDate("25300115");
    person.cidText = "1101700230708";
    person.firstNameText = "สมชาย";
    person.lastNameText = "ใจดี";
    person.phoneText = "0812345678";
    person.webcamName = "File Camera";
    person.providerToken = "PROV";
    return person;
}

// The compact JSON is compared as one string, so key order is checked along with the values; the
// three address codes come from looking up the card's province, district and tambol names in the
// station's tables.
TEST(Registration, ImmunizationPersonCarriesTheAddressCodesInOrder) {
    EXPECT_EQ(CompactJson(ImmunizationPerson(Person(), AddressTables::Station())),
              R"({"cid":"1101700230708","prefix":"นาย","first_name":"สมชาย","last_name":"ใจดี",)"
              R"("birth_date":"1987-01-15","gender":1,"moo":45,"chw_code":"11","amp_code":"03",)"
              R"("tmb_code":"01","mobile_phone":"0812345678","person_type_id":5,)"
              R"("person_risk_type_id":501,"need_vaccine":"N","vaccine_eligible":"N"})");
}

// The lookups form a chain: an unknown province drops all three codes, while an unknown district
// keeps the province code and drops the two after it.
TEST(Registration, ALookupThatFailsLeavesOutItsCodeAndTheOnesAfter) {
    RegistrationSnapshot abroad = Person();
    abroad.card.SetProvinceName("ไม่มีจังหวัดนี้");
    abroad.card.Setsex("ชาย");
    const OrderedJson none = ImmunizationPerson(abroad, AddressTables::Station());
    EXPECT_FALSE(HasMember(none, "chw_code"));
    EXPECT_FALSE(HasMember(none, "amp_code"));
    EXPECT_FALSE(HasMember(none, "tmb_code"));
    EXPECT_EQ(none["gender"], 0);

    RegistrationSnapshot unknownDistrict = Person();
    unknownDistrict.card.SetAmphurName("ไม่มีอำเภอนี้");
    const OrderedJson provinceOnly = ImmunizationPerson(unknownDistrict, AddressTables::Station());
    EXPECT_EQ(provinceOnly["chw_code"], "11");
    EXPECT_FALSE(HasMember(provinceOnly, "amp_code"));
    EXPECT_FALSE(HasMember(provinceOnly, "tmb_code"));
}

// The hospital name is "Hospital : " followed by the code, and the person object is placed
// unchanged as the only element of "target".
TEST(Registration, ImmunizationRequestWrapsThePerson) {
    const OrderedJson person = {{"cid", "1"}};
    EXPECT_EQ(CompactJson(ImmunizationTargetRequest(person, "12345")),
              R"({"hospital":{"hospital_code":"12345","hospital_name":"Hospital : 12345",)"
              R"("his_identifier":"Kavix"},"from_kyc":true,"target":[{"cid":"1"}]})");
}

// Only the full address is set on the card, so address_line2 and address_line3 come out as empty
// strings; gender_id and library_version are unquoted numbers.
TEST(Registration, RegistrationRequestHasTheKeysInOrderAndNumbersAsNumbers) {
    // The first picture is the card image and goes inside person_smartcard; the second is the
    // webcam image and sits at the top level.
    const RegistrationPictures pictures{"CARD64", "CAM64"};
    EXPECT_EQ(
        CompactJson(RegistrationRequest(Person(), pictures, "DEVICE-1", "Pravelo : 1.2.3.4")),
        R"({"person_smartcard":{"cid":"1101700230708","prefix":"นาย","first_name":"สมชาย",)"
        R"("last_name":"ใจดี","birth_date":"1987-01-15","gender_id":1,"mobile_phone":"0812345678",)"
        R"("address_line1":"12/3 หมู่ที่ 4","address_line2":"","address_line3":"","prefix_eng":"Mr.",)"
        R"("first_name_eng":"Somchai","last_name_eng":"Jaidee","province_name":"สมุทรปราการ",)"
        R"("district_name":"บางพลี","tambol_name":"บางพลีใหญ่","image_jpg_base64":"CARD64"},)"
        R"("provider_token":"PROV","idp_device_token":"DEVICE-1",)"
        R"("person_image_jpg_base64":"CAM64","webcam_name":"File Camera",)"
        R"("client_version":"Pravelo : 1.2.3.4","library_version":20250203})");
    // Unlike the other builders, this one returns the JSON text directly: image1 is the card
    // picture and image2 the webcam picture.
    EXPECT_EQ(ProcessImagesRequest(pictures), R"({"image1":"CARD64","image2":"CAM64"})");
}

TEST(Registration, VirtualCamerasAreKnownByNameInAnyLetterCase) {
    for (const char* name : {"OBS Virtual Camera", "obs-cam", "My virtual cam", "SparkoCam",
                             "WebcamMax", "Iriun Webcam"}) {
        EXPECT_TRUE(IsVirtualCamera(name)) << name;
    }
    // An empty camera name is not a virtual camera.
    for (const char* name : {"Integrated Webcam", "HD Pro C920", ""}) {
        EXPECT_FALSE(IsVirtualCamera(name)) << name;
    }
}

// The key is found in any letter case ("Image_Quality"), and a number given as text is parsed.
TEST(Registration, ImageQualityIsANumberOrNumericTextElseZeroAndAbsentWithoutIt) {
    EXPECT_EQ(ImageQualityOf(R"({"image_quality":"9.5"})"), 9.5);
    EXPECT_EQ(ImageQualityOf(R"({"Image_Quality":72})"), 72);
    // A quality that is no number rates 0; a reply without one rates nothing.
    EXPECT_EQ(ImageQualityOf(R"({"image_quality":"high"})"), 0);
    EXPECT_EQ(ImageQualityOf(R"({"other":1})"), std::nullopt);
    // A body that is not JSON behaves like a reply without the key.
    EXPECT_EQ(ImageQualityOf("<html>502</html>"), std::nullopt);
}

// The error message comes from "Message" when MessageCode is not 200. The token and result are
// read whatever the code is.
TEST(Registration, RepliesGiveTheTokenAndASimilarityOnlyWhenItIsANumber) {
    const RegistrationReply accepted = JudgeRegistrationReply(
        R"({"MessageCode":200,"result":"R","token_key_code":"K","smartcard_similarity":0.9})");
    EXPECT_TRUE(accepted.tokenIssued);
    EXPECT_EQ(accepted.result, "R");
    EXPECT_EQ(accepted.tokenKeyCode, "K");
    EXPECT_EQ(accepted.similarity, 0.9);
    EXPECT_FALSE(accepted.errorMessage);

    const RegistrationReply refused =
        JudgeRegistrationReply(R"({"MessageCode":409,"Message":"ซ้ำ"})");
    EXPECT_EQ(refused.errorMessage, "ซ้ำ");
    EXPECT_FALSE(refused.tokenIssued);

    // With no MessageCode at all, the whole body becomes the error message, yet the token still
    // counts as issued; similarity is absent because the key is missing.
    const std::string noCode = R"({"result":"R","token_key_code":"K"})";
    const RegistrationReply withoutCode = JudgeRegistrationReply(noCode);
    EXPECT_EQ(withoutCode.errorMessage, noCode);
    EXPECT_TRUE(withoutCode.tokenIssued);
    EXPECT_FALSE(withoutCode.similarity);

    // A similarity given as text is dropped, whereas an image quality given as non-numeric text
    // rates 0.
    EXPECT_FALSE(JudgeRegistrationReply(R"({"MessageCode":200,"result":"R","token_key_code":"K",)"
                                        R"("smartcard_similarity":"high"})")
                     .similarity);
    // An empty body is not well formed.
    EXPECT_FALSE(JudgeRegistrationReply("").wellFormed);
}

TEST(Registration, Thresholds) {
    // Acceptance includes 0.85 itself; 0.8499 falls short.
    EXPECT_TRUE(SimilarityAccepted(0.85));
    EXPECT_FALSE(SimilarityAccepted(0.8499));
    // Of these three cases, only 0.9999 with quality 30 warns; 0.9998 with quality 30 does not,
    // and neither does 0.9999 with quality 50.
    EXPECT_TRUE(SimilarityNeedsQualityWarning(0.9999, 30));
    EXPECT_FALSE(SimilarityNeedsQualityWarning(0.9998, 30));
    EXPECT_FALSE(SimilarityNeedsQualityWarning(0.9999, 50));
}

// The messages' numbers in the system's number format, as a Thai station shows them (run with
// the th_TH locale by its own test entry; elsewhere it skips).
TEST(RegistrationThaiLocale, MessagesShowTwoDecimalsAndThousandsSeparated) {
    if (QLocale::system().name() != "th_TH") {
        GTEST_SKIP() << "runs under LC_ALL=th_TH.UTF-8 (test entry station_thai_locale)";
    }
    // The similarity is a ratio and is shown times 100 (0.845 becomes 84.50); the quality is shown
    // as given (30 becomes 30.00).
    EXPECT_EQ(SimilarityMessage(0.845),
              "กรุณาเก็บภาพใหม่ เนื่องจากผลการตรวจสอบใบหน้ามีความเหมือน < 85% [84.50]");
    EXPECT_EQ(QualityWarningMessage(30),
              "กรุณาเก็บภาพใหม่ เนื่องจากผลการตรวจสอบใบหน้ามีคุณภาพไม่ผ่าน [30.00]");
    EXPECT_EQ(QualityWarningMessage(1234.5),
              "กรุณาเก็บภาพใหม่ เนื่องจากผลการตรวจสอบใบหน้ามีคุณภาพไม่ผ่าน [1,234.50]");
    EXPECT_EQ(FormatTwoDecimals(0), "0.00");
}

// The report holds the message, the raw birth date text, the ID and both names.
TEST(Registration, FailureReportNamesThePersonAsTheFormShowedThem) {
    EXPECT_EQ(SimilarityFailureReport("M", Person()),
              R"({"err":"M","raw":"25300115","id_card":"1101700230708","first_name":"สมชาย",)"
              R"("last_name":"ใจดี"})");
}

}  // namespace
}  // namespace mirun
