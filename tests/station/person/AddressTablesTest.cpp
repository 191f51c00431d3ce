// The address code lookup on the station's own tables (the resource built into the station).
#include <gtest/gtest.h>

#include "station/person/AddressTables.h"

namespace mirun {
namespace {

const AddressTables& Tables() {
    return AddressTables::Station();
}

TEST(AddressTables, TheStationTablesHoldTheRowsTheStationNeedsBesideThePackage) {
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
    EXPECT_EQ(codes.tambolCode, "103304");
    // Without the prefix the name is not the card's.
    EXPECT_FALSE(Tables().Lookup("กรุงเทพมหานคร", "วัฒนา", "คลองเตยเหนือ").districtCode);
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
