/*
 * Holds one Thai ID card read as get/set pairs over private fields, filled field by field through
 * the setters or all at once by CopyFromRecord. Getters of texts and bytes return references into
 * the object, valid only while it lives and that field is not set again; setters take their value
 * by value and move it in. PictureBase64 has no counterpart in the record and changes only through
 * its setter.
 */
#pragma once

#include <string>
#include <utility>

#include "ApplicationSupport/text/ByteString.h"
#include "ApplicationSupport/time/DateTime.h"
#include "capture/card/thaiid/SmartCardResultRecord.h"

namespace mirun {

// A Thai ID card read as an object, for whoever keeps it: the fields of
// SmartCardResultRecord, with the card photo held as its JPEG file's bytes. Whoever receives
// one owns it. A new one is empty: empty texts, zero dates, false flags, no picture.
class TSmartCardReaderResult {
public:
    // Dates start at 0, the value a record uses for a date the card did not hold, so an unset date
    // reads as absent.
    TSmartCardReaderResult() = default;

    // Every field of the record; the photo's bytes become the picture. Pass the record moved
    // when it is not needed afterwards: nothing, the photo included, is then copied.
    void CopyFromRecord(SmartCardResultRecord Record);

    // amppart, tmbpart and chwpart come empty from a card read; whoever knows the codes sets them
    // here or in the record before the copy.
    const std::string& amppart() const { return FAmpPart; }
    void Setamppart(std::string Value) { FAmpPart = std::move(Value); }
    const std::string& AmphurName() const { return FAmphurName; }
    void SetAmphurName(std::string Value) { FAmphurName = std::move(Value); }
    // 0 means no usable date.
    TDateTime IssueDate() const { return FIssueDate; }
    void SetIssueDate(TDateTime Value) { FIssueDate = Value; }
    TDateTime BirthDate() const { return FBirthDate; }
    void SetBirthDate(TDateTime Value) { FBirthDate = Value; }
    const std::string& tmbpart() const { return FTmbPart; }
    void Settmbpart(std::string Value) { FTmbPart = std::move(Value); }
    TDateTime ExpireDate() const { return FExpireDate; }
    void SetExpireDate(TDateTime Value) { FExpireDate = Value; }
    // Raw JPEG file bytes; empty when the photo was not read.
    const ByteString& Picture() const { return FPicture; }
    void SetPicture(ByteString Value) { FPicture = std::move(Value); }
    const std::string& LName_Thai() const { return FLName_Thai; }
    void SetLName_Thai(std::string Value) { FLName_Thai = std::move(Value); }
    const std::string& MooPart() const { return FMooPart; }
    void SetMooPart(std::string Value) { FMooPart = std::move(Value); }
    const std::string& ProvinceName() const { return FProvinceName; }
    void SetProvinceName(std::string Value) { FProvinceName = std::move(Value); }
    const std::string& Pname_Eng() const { return FPName_Eng; }
    void SetPname_Eng(std::string Value) { FPName_Eng = std::move(Value); }
    const std::string& CardType() const { return FCardType; }
    void SetCardType(std::string Value) { FCardType = std::move(Value); }
    const std::string& Road() const { return FRoad; }
    void SetRoad(std::string Value) { FRoad = std::move(Value); }
    const std::string& AddrPart() const { return FAddrPart; }
    void SetAddrPart(std::string Value) { FAddrPart = std::move(Value); }
    const std::string& sex() const { return FSex; }
    void Setsex(std::string Value) { FSex = std::move(Value); }
    // LName_Eng is stored in FLname_Eng and FName_Eng in FFName_ENG; a rename must keep each
    // accessor, its field and CopyFromRecord's line together.
    const std::string& LName_Eng() const { return FLname_Eng; }
    void SetLName_Eng(std::string Value) { FLname_Eng = std::move(Value); }
    const std::string& CID() const { return FCID; }
    void SetCID(std::string Value) { FCID = std::move(Value); }
    const std::string& Pname_Thai() const { return FPName_Thai; }
    void SetPname_Thai(std::string Value) { FPName_Thai = std::move(Value); }
    const std::string& chwpart() const { return FChwPart; }
    void Setchwpart(std::string Value) { FChwPart = std::move(Value); }
    const std::string& FName_Eng() const { return FFName_ENG; }
    void SetFName_Eng(std::string Value) { FFName_ENG = std::move(Value); }
    const std::string& TambolName() const { return FTambolName; }
    void SetTambolName(std::string Value) { FTambolName = std::move(Value); }
    const std::string& FName_Thai() const { return FFName_Thai; }
    void SetFName_Thai(std::string Value) { FFName_Thai = std::move(Value); }
    const std::string& FullAddress() const { return FFullAddress; }
    void SetFullAddress(std::string Value) { FFullAddress = std::move(Value); }
    // Never written by CopyFromRecord: a value set here survives a later copy from a record.
    const std::string& PictureBase64() const { return FPictureBase64; }
    void SetPictureBase64(std::string Value) { FPictureBase64 = std::move(Value); }
    // The card read fills these flags, BirthDate and RawBirthDate from one parsed birth date;
    // setting one alone leaves the others as they were.
    bool NoValidBirthDate() const { return FNoValidBirthDate; }
    void SetNoValidBirthDate(bool Value) { FNoValidBirthDate = Value; }
    bool NoValidBirthMonth() const { return FNoValidBirthMonth; }
    void SetNoValidBirthMonth(bool Value) { FNoValidBirthMonth = Value; }
    const std::string& RawBirthDate() const { return FRawBirthDate; }
    void SetRawBirthDate(std::string Value) { FRawBirthDate = std::move(Value); }

private:
    // Fields are in a different order from the record's; a field added here must also be added to
    // CopyFromRecord, or the copy leaves it untouched.
    std::string FAmpPart;
    std::string FAmphurName;
    TDateTime FIssueDate = 0;
    TDateTime FBirthDate = 0;
    std::string FTmbPart;
    TDateTime FExpireDate = 0;
    ByteString FPicture;
    std::string FLName_Thai;
    std::string FMooPart;
    std::string FProvinceName;
    std::string FPName_Eng;
    std::string FCardType;
    std::string FRoad;
    std::string FAddrPart;
    std::string FSex;
    std::string FLname_Eng;
    std::string FCID;
    std::string FPName_Thai;
    std::string FChwPart;
    std::string FFName_ENG;
    std::string FTambolName;
    std::string FFName_Thai;
    std::string FFullAddress;
    std::string FPictureBase64;
    // false until set, so a default object reports a valid birth day and month while its BirthDate
    // is 0.
    bool FNoValidBirthDate = false;
    bool FNoValidBirthMonth = false;
    std::string FRawBirthDate;
};

}  // namespace mirun
