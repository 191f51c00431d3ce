/*
 * Loads the province, district and tambon tables from a JSON resource and finds codes by the names
 * on a card. Station parses the resource once into a function-local static. FromJson turns each
 * JSON array row into a table row by column position. Lookup narrows step by step, each search
 * limited by the code the step before found.
 */
#include "station/person/AddressTables.h"

#include <stdexcept>

#include <QFile>

#include "ApplicationSupport/text/JsonText.h"

namespace mirun {
namespace {

// A row that is not an array, a column past its end, or a cell that is not a string gives an empty
// string instead of throwing, so a short row still becomes a row with empty fields.
std::string Column(const nlohmann::json& row, std::size_t index) {
    return row.is_array() && index < row.size() && row[index].is_string()
               ? row[index].get<std::string>()
               : std::string();
}

}  // namespace

const AddressTables& AddressTables::Station() {
    // The static is built on the first call only; if the lambda throws, the next call tries again.
    static const AddressTables tables = [] {
        QFile file(":/station/AddressTables.json");
        if (!file.open(QIODevice::ReadOnly)) {
            throw std::runtime_error("address tables : resource missing");
        }
        const QByteArray bytes = file.readAll();
        return FromJson(
            std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    }();
    return tables;
}

AddressTables AddressTables::FromJson(std::string_view json) {
    // Bad text parses without throwing to a discarded value, which is not an object, so it ends in
    // the runtime_error below.
    const nlohmann::json parsed = nlohmann::json::parse(json, nullptr, false);
    if (!parsed.is_object()) {
        throw std::runtime_error("address tables : not a JSON object");
    }
    AddressTables tables;
    // A missing key falls back to an empty array, so that table simply has no rows.
    for (const auto& row : parsed.value("provinces", nlohmann::json::array())) {
        tables.ProvinceCDS.push_back({Column(row, 0), Column(row, 1)});
    }
    for (const auto& row : parsed.value("districts", nlohmann::json::array())) {
        tables.DistrictCDS.push_back({Column(row, 0), Column(row, 1), Column(row, 2)});
    }
    for (const auto& row : parsed.value("tambons", nlohmann::json::array())) {
        tables.TambolCDS.push_back(
            {Column(row, 0), Column(row, 1), Column(row, 2), Column(row, 3)});
    }
    return tables;
}

AddressCodes AddressTables::Lookup(std::string_view provinceName, std::string_view districtName,
                                   std::string_view tambolName) const {
    AddressCodes codes;
    // The first row in table order whose name matches wins.
    for (const ProvinceRow& province : ProvinceCDS) {
        if (province.province_name == provinceName) {
            codes.provinceCode = province.province_code;
            break;
        }
    }
    if (!codes.provinceCode) {
        return codes;
    }
    for (const DistrictRow& district : DistrictCDS) {
        // Matching on the province code as well means a district name that is found only under
        // another province leaves districtCode empty.
        if (district.province_code == *codes.provinceCode &&
            district.district_name == districtName) {
            codes.districtCode = district.district_code;
            break;
        }
    }
    if (!codes.districtCode) {
        return codes;
    }
    for (const TambolRow& tambol : TambolCDS) {
        if (tambol.district_code == *codes.districtCode && tambol.tambol_name == tambolName) {
            codes.tambolCode = tambol.tambol_code;
            break;
        }
    }
    return codes;
}

}  // namespace mirun
