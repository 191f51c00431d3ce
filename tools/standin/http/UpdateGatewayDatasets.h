#pragma once

#include <string>
#include <vector>

#include "ApplicationSupport/dataset/ClientDataSet.h"

namespace mirun::test {

// The update gateway's answers as the auto-update reads them: a JSON reply with
// "MessageCode" 200 and "result" holding a client dataset in its text form.
std::string GatewayResultReply(TClientDataSet data);

// One row of one field "cc": what a single-value query returns.
TClientDataSet OneValueDataset(FieldType type, const FieldValue& value);

// The station's status rows; with existingId 0 none, else one row of that id.
TClientDataSet ApplicationStatusRows(int existingId);

struct CatalogueEntry {
    std::string version;
    std::string md5;
    std::string ext = "bin";
    // 1: the new version replaces the executable.
    int updateType = 1;
};

// The update catalogue for the station "Pravelo", each entry downloadable from downloadUrl.
TClientDataSet CatalogueRows(const std::vector<CatalogueEntry>& entries,
                             const std::string& downloadUrl);

}  // namespace mirun::test
