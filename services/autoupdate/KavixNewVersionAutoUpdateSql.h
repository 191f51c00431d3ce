#pragma once

#include <string>

namespace mirun {

// The statements the update thread sends through the gateway. Values stand between double
// quotes, as the gateway's SQL dialect takes text.

// Value between double quotes. A double quote inside is doubled and a backslash doubled, so no
// value can end the literal early; any other text, Thai included, stays as it is.
std::string SqlQuoted(const std::string& value);

// The status row of this executable on this computer.
std::string StatusRowSql(const std::string& hospcode, const std::string& exeName,
                         const std::string& computerName);
// A new key for the status row, as the field "cc".
std::string NewStatusIdSql();
// The database server's current date-time, as the field "cc".
std::string ServerTimeSql();
// The catalogue entry of the executable.
std::string CatalogueSql(const std::string& exeName);

}  // namespace mirun
