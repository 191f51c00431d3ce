#pragma once

#include <memory>

#include <QBuffer>
#include <QByteArray>

#include "ApplicationSupport/time/DateTime.h"
#include "capture/card/thaiid/SmartCardResultRecord.h"
#include "capture/face/library/JPEGImage.h"
#include "tools/standin/card/ThaiIdCardFixture.h"
#include "tools/standin/face/FaceFixtures.h"

namespace mirun::test {

// A person's card that passes the checks, with its photo.
inline SmartCardResultRecord RegistrationPerson() {
    SmartCardResultRecord record;
    record.CID = "1101700230708";
    record.FName_Thai = "สมชาย";
    record.LName_Thai = "ใจดี";
    record.BirthDate = EncodeDate(1987, 1, 15);
    record.RawBirthDate = "25300115";
    record.PersonPictureJPEGString = FixturePhotoJpeg();
    return record;
}

// A webcam picture of a frontal face, as the capture dialog gives it.
inline std::unique_ptr<TJPEGImage> WebcamPicture() {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadWrite);
    FaceFrame(FacePose{}).save(&buffer, "JPEG", 95);
    buffer.seek(0);
    auto picture = std::make_unique<TJPEGImage>();
    picture->LoadFromStream(buffer);
    return picture;
}

}  // namespace mirun::test
