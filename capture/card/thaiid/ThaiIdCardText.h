#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ApplicationSupport/text/ByteString.h"
#include "ApplicationSupport/time/DateTime.h"

namespace mirun {

// The Thai ID card's fields as the station keeps them. Every routine takes a field's data as
// the card sent it, code page 874 bytes without the status word, and gives UTF-8 text.
// In code page 874 one byte is one character, so counting, trimming and splitting happen on
// the bytes and only the results are decoded.

// Field N (1-based) of a text whose fields are separated by ":". A single blank when the text
// is empty, has N characters or fewer, holds fewer than N - 1 ":" or N is past 10; otherwise
// one leading ":" is dropped, the text cut at every ":" (empty fields kept) and field N
// returned, the empty text for an N below 1 or a field the text does not reach. Only fields
// 1 to 10 can be asked for; the text may hold more.
std::string GetCardTextField(std::string_view Text, int N);

// The citizen ID: the first 13 characters of the trimmed field (fewer when the card holds
// fewer: the caller refuses anything but 13).
std::string CardCitizenId(const ByteString& Data);

struct TCardName {
    std::string Title;
    std::string FirstName;
    std::string LastName;
};

// "title#first#middle#last", "##" standing for an empty field: the middle name is dropped and
// a fifth field joins the last name after a blank.
TCardName ParseCardName(const ByteString& Data);

struct TCardBirthDate {
    TDateTime BirthDate = 0;
    bool NoValidBirthDate = true;
    bool NoValidBirthMonth = true;
    std::string RawBirthDate;
};

// Buddhist-era YYYYMMDD. A missing day gives the first of the month, a missing month the
// first of January; a year that cannot be read, or a date that does not exist, gives zero.
TCardBirthDate ParseCardBirthDate(const ByteString& Data);

// Buddhist-era YYYYMMDD as a date, zero when it is not a date that exists.
TDateTime ParseCardDate(const ByteString& Data);

// The one-character sex code; empty when the card sent nothing.
std::string CardSex(const ByteString& Data);

struct TCardAddress {
    std::string FullAddress;
    std::string AddrPart;
    std::string MooPart;
    std::string Road;
    std::string TambolName;
    std::string AmphurName;
    std::string ProvinceName;
    // What the parse found, in order, for the reader's log.
    std::vector<std::string> Log;
};

// "house#moo#lane#road#sub-district#district#province", "#" runs standing for empty fields.
TCardAddress ParseCardAddress(const ByteString& Data);

}  // namespace mirun
