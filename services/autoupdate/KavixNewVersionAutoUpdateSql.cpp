/*
 * Builds the SQL text the update thread sends. Each value goes through SqlQuoted, while the table,
 * column and function names are fixed.
 */
#include "services/autoupdate/KavixNewVersionAutoUpdateSql.h"

namespace mirun {

std::string SqlQuoted(const std::string& value) {
    std::string quoted = "\"";
    for (const char c : value) {
        // A quote or backslash is appended here and again below, which doubles it: a"b becomes
        // "a""b".
        if (c == '"' || c == '\\') {
            quoted += c;
        } else if (c == '\0') {
            quoted += "\\0";
            continue;
        }
        quoted += c;
    }
    return quoted + "\"";
}

std::string StatusRowSql(const std::string& hospcode, const std::string& exeName,
                         const std::string& computerName) {
    return "select * from wek_office.wek_application_status  where hospcode=" +
           SqlQuoted(hospcode) + " and wek_application_exe_name=" + SqlQuoted(exeName) +
           "  and computer_name=" + SqlQuoted(computerName);
}

std::string NewStatusIdSql() {
    return "select wek_office.get_serialnumber(" + SqlQuoted("wek_application_status_id") +
           ") as cc";
}

std::string ServerTimeSql() {
    return "select now() as cc";
}

std::string CatalogueSql(const std::string& exeName) {
    return "select * from wek_office.wek_application_version  where wek_application_exe_name = " +
           SqlQuoted(exeName);
}

}  // namespace mirun
