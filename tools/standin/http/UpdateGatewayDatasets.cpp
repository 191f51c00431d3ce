#include "tools/standin/http/UpdateGatewayDatasets.h"

#include "ApplicationSupport/dataset/WekApplicationUtilDataSet.h"
#include "ApplicationSupport/text/JsonText.h"

namespace mirun::test {

std::string GatewayResultReply(TClientDataSet data) {
    OrderedJson reply;
    reply["MessageCode"] = 200;
    // The dataset goes into the reply as the text that ClientDataSetToText produces, not as nested
    // JSON.
    reply["result"] = ClientDataSetToText(data);
    return CompactJson(reply);
}

TClientDataSet OneValueDataset(FieldType type, const FieldValue& value) {
    TClientDataSet data;
    data.FieldDefs = {{"cc", type}};
    // Fields are defined before CreateDataSet, and rows are appended only after it, each one
    // committed by Post.
    data.CreateDataSet();
    data.Append();
    data.Field(0).SetValue(value);
    data.Post();
    return data;
}

TClientDataSet ApplicationStatusRows(int existingId) {
    TClientDataSet data;
    data.FieldDefs = {{"wek_application_status_id", FieldType::Integer},
                      {"hospcode", FieldType::String, 5},
                      {"wek_application_exe_name", FieldType::String, 100},
                      {"computer_name", FieldType::String, 255},
                      {"current_version", FieldType::String, 30},
                      {"last_update", FieldType::DateTime}};
    data.CreateDataSet();
    if (existingId != 0) {
        data.Append();
        data.FieldByName("wek_application_status_id").SetAsInteger(existingId);
        data.FieldByName("current_version").SetAsString("4.68.5.29");
        data.Post();
    }
    return data;
}

TClientDataSet CatalogueRows(const std::vector<CatalogueEntry>& entries,
                             const std::string& downloadUrl) {
    TClientDataSet data;
    data.FieldDefs = {{"wek_application_exe_name", FieldType::String, 100},
                      {"current_application_version", FieldType::String, 30},
                      {"download_url", FieldType::String, 255},
                      {"download_md5", FieldType::String, 32},
                      {"download_ext", FieldType::String, 10},
                      {"update_type_id", FieldType::Integer}};
    data.CreateDataSet();
    // An empty entries list gives an empty catalogue; all rows share the name "Pravelo" and
    // downloadUrl.
    for (const CatalogueEntry& entry : entries) {
        data.Append();
        data.FieldByName("wek_application_exe_name").SetAsString("Pravelo");
        data.FieldByName("current_application_version").SetAsString(entry.version);
        data.FieldByName("download_url").SetAsString(downloadUrl);
        data.FieldByName("download_md5").SetAsString(entry.md5);
        data.FieldByName("download_ext").SetAsString(entry.ext);
        data.FieldByName("update_type_id").SetAsInteger(entry.updateType);
        data.Post();
    }
    return data;
}

}  // namespace mirun::test
