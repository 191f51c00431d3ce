/*
 * Converts a client dataset to and from the form text of one TClientDataSet component, with the
 * dataset's packet in a binary property. Reading parses the text, checks the component and loads
 * its packet into a fresh dataset, which is assigned to the caller's only at the end. A failure at
 * any step therefore leaves the caller's dataset as it was.
 */
#include "ApplicationSupport/dataset/WekApplicationUtilDataSet.h"

#include <cstdint>
#include <cstring>
#include <exception>
#include <string_view>

#include "ApplicationSupport/dataset/FormText.h"
#include "ApplicationSupport/log/LogSession.h"

namespace mirun {
namespace {

constexpr char kClassName[] = "TClientDataSet";
constexpr char kDataProperty[] = "Data";
constexpr char kPersistedDataProperty[] = "PersistDataPacket.Data";
constexpr std::string_view kSignature = "\x96\x19\xE0\xBD";

// The platform streams the packet with its length in front; a bare packet is taken as well.
std::string_view PacketOf(std::string_view data) {
    // A packet that already starts with the signature bytes, or data too short to hold a length,
    // is returned whole. Otherwise the first four bytes are read in host byte order as a length.
    // For 10 bytes whose prefix reads 6, the last 6 bytes are returned; any other prefix leaves
    // the data whole.
    if (data.substr(0, kSignature.size()) == kSignature || data.size() < 4) {
        return data;
    }
    std::uint32_t length = 0;
    std::memcpy(&length, data.data(), sizeof length);
    return length == data.size() - 4 ? data.substr(4) : data;
}

}  // namespace

std::string ClientDataSetToText(TClientDataSet& DataSet) {
    FormObject component;
    component.name = DataSet.Name;
    component.className = kClassName;
    if (DataSet.Active()) {
        component.properties.push_back({"Active", FormValue::Identifier("True")});
    }
    component.properties.push_back({"Aggregates", FormValue::Collection({})});
    component.properties.push_back({"Params", FormValue::Collection({})});
    if (DataSet.Active()) {
        const ByteString packet = DataSet.Data();
        // The length prefix is copied in host byte order, the same way PacketOf reads it back.
        const auto length = static_cast<std::uint32_t>(packet.size());
        ByteString data(sizeof length, '\0');
        std::memcpy(data.data(), &length, sizeof length);
        data += packet;
        component.properties.push_back({kDataProperty, FormValue::Binary(std::move(data))});
    }
    return WriteFormText(component);
}

void TextToClientDataSet(const std::string& Text, TClientDataSet& DataSet) {
    try {
        const FormObject component = ParseFormText(Text);
        // Kind and class name are compared exactly, so "inherited" and "inline" components and
        // other spellings of the class are refused.
        if (component.kind != "object" || component.className != kClassName) {
            MainLog().Error("TextToClientDataSet : not a client dataset but " +
                            component.className);
            return;
        }
        TClientDataSet loaded;
        loaded.Name = component.name;
        const FormProperty* data = component.FindProperty(kDataProperty);
        // When both properties are present, "Data" wins. When neither is present, an inactive
        // dataset that carries only the name replaces DataSet.
        if (data == nullptr) {
            data = component.FindProperty(kPersistedDataProperty);
        }
        if (data != nullptr) {
            if (data->value.kind != FormValueKind::Binary) {
                MainLog().Error("TextToClientDataSet : " + data->name + " is not binary");
                return;
            }
            loaded.SetData(PacketOf(data->value.text));
        }
        DataSet = std::move(loaded);
    } catch (const std::exception& error) {
        // Text that does not load leaves the dataset as it was; the caller sees it inactive
        // or unchanged, and the log says why.
        MainLog().Error(std::string("TextToClientDataSet : ") + error.what());
    }
}

}  // namespace mirun
