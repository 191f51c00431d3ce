// The address code lookup on the station's own tables (the resource built into the station).
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "station/person/AddressTables.h"

namespace mirun {
namespace {

const AddressTables& Tables() {
    return AddressTables::Station();
}

TEST(AddressTables, TheStationTablesHoldTheRowsTheStationNeedsBesideTheSource) {
    ASSERT_FALSE(Tables().ProvinceCDS.empty());
    EXPECT_EQ(Tables().ProvinceCDS.front().province_code, "00");
    EXPECT_EQ(Tables().ProvinceCDS.front().province_name, "ต่างประเทศ");
    EXPECT_EQ(Tables().DistrictCDS.front().district_code, "0000");
    EXPECT_EQ(Tables().DistrictCDS.front().district_name, "----");
    EXPECT_EQ(Tables().DistrictCDS.front().province_code, "00");
}

TEST(AddressTables, ACardResolvesProvinceDistrictAndTambon) {
    const AddressCodes codes = Tables().Lookup("สมุทรปราการ", "บางพลี", "บางพลีใหญ่");
    EXPECT_EQ(codes.provinceCode, "11");
    EXPECT_EQ(codes.districtCode, "1103");
    EXPECT_EQ(codes.tambolCode, "110301");
}

TEST(AddressTables, ABangkokCardWithItsDistrictPrefixResolvesAllThree) {
    const AddressCodes codes = Tables().Lookup("กรุงเทพมหานคร", "เขตวัฒนา", "คลองเตยเหนือ");
    EXPECT_EQ(codes.provinceCode, "10");
    EXPECT_EQ(codes.districtCode, "1039");
    EXPECT_EQ(codes.tambolCode, "103901");
    // Without the prefix the name is not the card's.
    EXPECT_FALSE(Tables().Lookup("กรุงเทพมหานคร", "วัฒนา", "คลองเตยเหนือ").districtCode);
}

// Every tambon row, looked up by its province's, district's and own names, gives back its own
// codes: no name is shadowed by an earlier row, and no code names a place other than the one the
// card printed.
TEST(AddressTables, EveryTripleOfTheTableNamesExactlyItsTambon) {
    std::map<std::string, std::string> provinceNames;
    for (const ProvinceRow& province : Tables().ProvinceCDS) {
        provinceNames.emplace(province.province_code, province.province_name);
    }
    std::map<std::string, const DistrictRow*> districts;
    for (const DistrictRow& district : Tables().DistrictCDS) {
        ASSERT_EQ(district.district_code.substr(0, 2), district.province_code)
            << district.district_name;
        ASSERT_TRUE(provinceNames.count(district.province_code)) << district.district_code;
        districts.emplace(district.district_code, &district);
        const AddressCodes codes =
            Tables().Lookup(provinceNames[district.province_code], district.district_name, "");
        EXPECT_EQ(codes.districtCode, district.district_code) << district.district_name;
    }
    ASSERT_EQ(Tables().ProvinceCDS.size(), 78u);
    ASSERT_GT(Tables().TambolCDS.size(), 7000u);
    for (const TambolRow& tambol : Tables().TambolCDS) {
        ASSERT_TRUE(districts.count(tambol.district_code)) << tambol.tambol_code;
        const DistrictRow& district = *districts[tambol.district_code];
        const AddressCodes codes = Tables().Lookup(provinceNames[district.province_code],
                                                   district.district_name, tambol.tambol_name);
        EXPECT_EQ(codes.provinceCode, tambol.tambol_code.substr(0, 2)) << tambol.tambol_code;
        EXPECT_EQ(codes.districtCode, tambol.tambol_code.substr(0, 4)) << tambol.tambol_code;
        EXPECT_EQ(codes.tambolCode, tambol.tambol_code) << tambol.tambol_name;
    }
}

// Cards the earlier tables sent wrong codes for, or none.
TEST(AddressTables, CardsOfBangkokAndBuengKanGetTheirOwnCodes) {
    struct Case {
        const char* province;
        const char* district;
        const char* tambon;
        const char* code;
    };
    const Case cases[] = {
        {"กรุงเทพมหานคร", "เขตภาษีเจริญ", "บางจาก", "102206"},
        {"กรุงเทพมหานคร", "เขตบางแค", "บางไผ่", "104003"},
        {"กรุงเทพมหานคร", "เขตคลองสาน", "คลองสาน", "101802"},
        {"บึงกาฬ", "เมืองบึงกาฬ", "บึงกาฬ", "380107"},
        {"บึงกาฬ", "บุ่งคล้า", "บุ่งคล้า", "380802"},
    };
    for (const Case& c : cases) {
        const AddressCodes codes = Tables().Lookup(c.province, c.district, c.tambon);
        EXPECT_EQ(codes.tambolCode, c.code) << c.district << " " << c.tambon;
    }
}

TEST(AddressTables, ANameNotFoundLeavesItsCodeAndTheOnesAfterIt) {
    const AddressCodes noProvince = Tables().Lookup("ไม่มีจังหวัดนี้", "บางพลี", "บางพลีใหญ่");
    EXPECT_FALSE(noProvince.provinceCode);
    EXPECT_FALSE(noProvince.districtCode);
    EXPECT_FALSE(noProvince.tambolCode);

    const AddressCodes noDistrict = Tables().Lookup("สมุทรปราการ", "ไม่มีอำเภอนี้", "บางพลีใหญ่");
    EXPECT_EQ(noDistrict.provinceCode, "11");
    EXPECT_FALSE(noDistrict.districtCode);
    EXPECT_FALSE(noDistrict.tambolCode);

    // A district of another province is not looked for.
    EXPECT_FALSE(Tables().Lookup("นนทบุรี", "บางพลี", "บางพลีใหญ่").districtCode);
    // Nor a tambon of another district.
    const AddressCodes otherTambon = Tables().Lookup("สมุทรปราการ", "บางพลี", "คลองเตยเหนือ");
    EXPECT_EQ(otherTambon.districtCode, "1103");
    EXPECT_FALSE(otherTambon.tambolCode);
    // Exact names: blanks are not trimmed here.
    EXPECT_FALSE(Tables().Lookup(" สมุทรปราการ", "บางพลี", "บางพลีใหญ่").provinceCode);
}

}  // namespace
}  // namespace mirun
