#pragma once

#include <optional>
#include <string>

#include "ApplicationSupport/text/ByteString.h"
#include "capture/card/thaiid/SmartCardResultRecord.h"

namespace mirun {

// What one Thai ID card read needs from the reader that runs it.
class ThaiIdCardChannel {
public:
    virtual ~ThaiIdCardChannel() = default;

    // Sends one command; the card's whole answer, status word included, or nothing when the
    // transmission failed.
    virtual std::optional<ByteString> Transmit(const ByteString& Apdu) = 0;
    virtual void Log(const std::string& Line) = 0;
    // The photo read begins; true when a progress bar shows it.
    virtual bool BeginPhotoProgress() { return false; }
    // Photo block Block (0 to 20) comes next; true when a progress bar showed it.
    virtual bool ShowPhotoProgress(int /*Block*/) { return false; }
    virtual void EndPhotoProgress() {}
};

struct ThaiIdCardReadResult {
    // False when the card could not be read as a Thai ID card: the record is to be dropped.
    bool Completed = false;
    SmartCardResultRecord Record;
};

// Reads the card behind Channel: the applet's SELECT, the fixed fields and, with ReadPicture,
// the 21 photo blocks. Atr picks the GET RESPONSE header of the field reads.
//
// A transmission failure up to the birth date, or a citizen ID that is not 13 characters,
// ends the read uncompleted. Later failures leave only their own field empty. Data is taken
// only from answers ending 90 00; the photo only when every block came whole.
ThaiIdCardReadResult ReadThaiIdCard(ThaiIdCardChannel& Channel, const ByteString& Atr,
                                    bool ReadPicture);

}  // namespace mirun
