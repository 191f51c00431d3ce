#include "capture/card/thaiid/SmartCardReaderResult.h"

namespace mirun {

void TSmartCardReaderResult::CopyFromRecord(const SmartCardResultRecord& Record) {
    FCID = Record.CID;
    FPName_Thai = Record.Pname_Thai;
    FFName_Thai = Record.FName_Thai;
    FLName_Thai = Record.LName_Thai;
    FPName_Eng = Record.Pname_Eng;
    FFName_ENG = Record.FName_Eng;
    FLname_Eng = Record.LName_Eng;
    FBirthDate = Record.BirthDate;
    FIssueDate = Record.IssueDate;
    FExpireDate = Record.ExpireDate;
    FAddrPart = Record.AddrPart;
    FMooPart = Record.MooPart;
    FTambolName = Record.TambolName;
    FAmphurName = Record.AmphurName;
    FProvinceName = Record.ProvinceName;
    FTmbPart = Record.tmbpart;
    FAmpPart = Record.amppart;
    FChwPart = Record.chwpart;
    FRoad = Record.Road;
    FSex = Record.sex;
    FCardType = Record.CardType;
    FFullAddress = Record.FullAddress;
    FNoValidBirthDate = Record.NoValidBirthDate;
    FNoValidBirthMonth = Record.NoValidBirthMonth;
    FRawBirthDate = Record.RawBirthDate;
    FPicture = Record.PersonPictureJPEGString;
}

}  // namespace mirun
