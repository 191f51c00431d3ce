#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

// Data packets written by hand in the platform's layout (described in DataPacket.h), shared by
// the packet, dataset and text-form tests. Packets the platform wrote are in packets/.
namespace mirun::test {

// Bytes from hexadecimal pairs; blanks between them are ignored.
inline std::string Hex(std::string_view pairs) {
    std::string bytes;
    int high = -1;
    for (const char c : pairs) {
        if (c == ' ') {
            continue;
        }
        const int digit = c >= 'A' ? c - 'A' + 10 : c - '0';
        if (digit < 0 || digit > 15) {
            throw std::invalid_argument("not a hexadecimal digit");
        }
        if (high < 0) {
            high = digit;
        } else {
            bytes += static_cast<char>(high * 16 + digit);
            high = -1;
        }
    }
    return bytes;
}

// The two field descriptors both packets share: "ID" a 4-byte integer, "NAME" a string of 10
// characters with a 1-byte length.
inline std::string GoldenFields() {
    return Hex("02") + "ID" + Hex("0400 0100 0000 0000") +    //
           Hex("04") + "NAME" + Hex("0100 4900 0000 0100") +  //
           Hex("05") + "WIDTH" + Hex("0200 0200 0A00");
}

inline std::string GoldenLocale() {
    return Hex("04") + "LCID" + Hex("0400 0100 09040000");  // 1033
}

// Two unmodified rows: (7, "ab") and (8, null).
inline std::string GoldenDataPacket() {
    return Hex("9619E0BD 01000000 18000000") +  // signature, format words 1 and 24
           Hex("0200 02000000 03000000") +      // 2 fields, 2 rows, format word 3
           Hex("4B00") +                        // the rows start at byte 75
           GoldenFields() +                     //
           Hex("0100") + GoldenLocale() +       // one packet property
           Hex("00 00 07000000 02") + "ab" +    // status 0, no nulls, 7, "ab"
           Hex("00 04 08000000");               // status 0, NAME (field 1) null, 8
}

// The changes to rows (1, "a") and (3, "d"), in the order made: "a" changed to "b", (2, "c")
// inserted, row 3 deleted.
inline std::string GoldenDeltaPacket() {
    return Hex("9619E0BD 01000000 18000000") +                        //
           Hex("0200 04000000 03000000") +                            // 2 fields, 4 rows
           Hex("9800") +                                              // the rows start at byte 152
           GoldenFields() +                                           //
           Hex("0300") + GoldenLocale() +                             // three packet properties
           Hex("0D") + "DATASET_DELTA" + Hex("0400 0100 01000000") +  //
           Hex("0A") + "CHANGE_LOG" + Hex("0400 8200 09000000") +     // 9 values:
           Hex("02000000 01000000 08000000") +  // row 2 replaces row 1: modified
           Hex("03000000 00000000 04000000") +  // row 3: inserted
           Hex("04000000 00000000 02000000") +  // row 4: deleted
           Hex("01 00 01000000 01") + "a" +     // the original (1, "a")
           Hex("08 02 01") + "b" +              // modified: ID not changed, "b"
           Hex("04 00 02000000 01") + "c" +     // inserted (2, "c")
           Hex("02 00 03000000 01") + "d";      // deleted (3, "d")
}

// The same rows as an unmodified packet to make the changes on: (1, "a") and (3, "d").
inline std::string GoldenBasePacket() {
    return Hex("9619E0BD 01000000 18000000") +  //
           Hex("0200 02000000 03000000 4B00") + GoldenFields() + Hex("0100") + GoldenLocale() +
           Hex("00 00 01000000 01") + "a" +  //
           Hex("00 00 03000000 01") + "d";
}

}  // namespace mirun::test
