/*
 * Fills a TSmartCardReaderResult from one card record, moving each text and the photo's bytes out
 * of the by-value parameter and copying the plain date and flag values.
 */
#include "capture/card/thaiid/SmartCardReaderResult.h"

#include <utility>

namespace mirun {

// Overwrites every field but PictureBase64, which keeps whatever was set before; only the
// parameter's own copy is moved from, so a caller that passed an lvalue keeps its record intact.
void TSmartCardReaderResult::CopyFromRecord(SmartCardResultRecord Record) {
    FCID = std::move(Record.CID);
    FPName_Thai = std::move(Record.Pname_Thai);
    FFName_Thai = std::move(Record.FName_Thai);
    FLName_Thai = std::move(Record.LName_Thai);
    FPName_Eng = std::move(Record.Pname_Eng);
    FFName_ENG = std::move(Record.FName_Eng);
    FLname_Eng = std::move(Record.LName_Eng);
    FBirthDate = Record.BirthDate;
    FIssueDate = Record.IssueDate;
    FExpireDate = Record.ExpireDate;
    FAddrPart = std::move(Record.AddrPart);
    FMooPart = std::move(Record.MooPart);
    FTambolName = std::move(Record.TambolName);
    FAmphurName = std::move(Record.AmphurName);
    FProvinceName = std::move(Record.ProvinceName);
    FTmbPart = std::move(Record.tmbpart);
    FAmpPart = std::move(Record.amppart);
    FChwPart = std::move(Record.chwpart);
    FRoad = std::move(Record.Road);
    FSex = std::move(Record.sex);
    FCardType = std::move(Record.CardType);
    FFullAddress = std::move(Record.FullAddress);
    FNoValidBirthDate = Record.NoValidBirthDate;
    FNoValidBirthMonth = Record.NoValidBirthMonth;
    FRawBirthDate = std::move(Record.RawBirthDate);
    // An empty PersonPictureJPEGString clears any picture set earlier.
    FPicture = std::move(Record.PersonPictureJPEGString);
}

}  // namespace mirun
