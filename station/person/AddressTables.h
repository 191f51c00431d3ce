#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirun {

// The Thai province, district and tambon codes the immunisation target carries, looked up by
// the names on the person's card.
struct AddressCodes {
    std::optional<std::string> provinceCode;  // 2 characters
    std::optional<std::string> districtCode;  // 4 characters: the province code and 2 digits
    std::optional<std::string> tambolCode;    // 6 characters
};

struct ProvinceRow {
    std::string province_code;
    std::string province_name;
};
struct DistrictRow {
    std::string district_code;
    std::string district_name;
    std::string province_code;
};
struct TambolRow {
    std::string tambol_code;
    std::string tambol_name;
    std::string district_code;
    std::string full_address_name;
};

// The three address tables, rows in code order.
class AddressTables {
public:
    // The station's tables, read once from the resource ":/station/AddressTables.json".
    static const AddressTables& Station();
    // Tables from that resource's JSON text; throws std::runtime_error when it is not one.
    static AddressTables FromJson(std::string_view json);

    // Exact names: the province; then the district within it; then the tambon within that
    // district. A name not found leaves its code and the codes after it empty.
    AddressCodes Lookup(std::string_view provinceName, std::string_view districtName,
                        std::string_view tambolName) const;

    std::vector<ProvinceRow> ProvinceCDS;
    std::vector<DistrictRow> DistrictCDS;
    std::vector<TambolRow> TambolCDS;
};

}  // namespace mirun
