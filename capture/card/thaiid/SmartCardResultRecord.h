#pragma once

#include <string>

#include "ApplicationSupport/text/ByteString.h"
#include "ApplicationSupport/time/DateTime.h"

namespace mirun {

// One Thai ID card read, copied whole wherever it goes. Texts are UTF-8; a zero date-time
// means the card held no usable date (for the birth date: no year could be read).
struct SmartCardResultRecord {
    std::string CID;
    std::string Pname_Thai;
    std::string FName_Thai;
    std::string LName_Thai;
    std::string Pname_Eng;
    std::string FName_Eng;
    std::string LName_Eng;
    TDateTime BirthDate = 0;
    TDateTime IssueDate = 0;
    TDateTime ExpireDate = 0;
    std::string AddrPart;
    std::string MooPart;
    std::string TambolName;
    std::string AmphurName;
    std::string ProvinceName;
    // The three codes and the card type are never on the card; whoever knows them fills them.
    std::string tmbpart;
    std::string amppart;
    std::string chwpart;
    std::string Road;
    std::string sex;
    std::string CardType;
    std::string FullAddress;
    bool NoValidBirthDate = false;
    bool NoValidBirthMonth = false;
    std::string RawBirthDate;
    // The bytes of a JPEG file; empty when the photo was not read.
    ByteString PersonPictureJPEGString;

    bool operator==(const SmartCardResultRecord&) const = default;
};

}  // namespace mirun
