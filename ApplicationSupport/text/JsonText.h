#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ApplicationSupport/text/JsonLimits.h"

namespace mirun {

// Request bodies keep their keys in the order they were added.
using OrderedJson = nlohmann::ordered_json;

// True when the whole text is one JSON value (surrounding white space allowed), nested at most
// kMaxJsonNesting levels and no longer than kMaxJsonTextBytes.
bool IsWellFormedJson(std::string_view text);

// The parsed text, or null when it is not well-formed JSON in the sense above. Never throws.
OrderedJson ParseJsonOrNull(std::string_view text);

// The parsed text, or nothing when it is not well-formed JSON in the sense above: one parse
// tells both whether a reply is JSON and what it holds. Never throws.
std::optional<OrderedJson> ParseJson(std::string_view text);

// True when no array or object in the text (strings skipped) opens more than maxLevels deep.
// One linear scan; the text need not be JSON.
bool JsonNestingWithin(std::string_view text, std::size_t maxLevels);

bool SameKeyIgnoringCase(std::string_view a, std::string_view b);

// Whether the object has a member of that name, compared without regard to ASCII case, whatever
// its value (null counts).
bool HasMember(const OrderedJson& object, std::string_view key);

// The member named key, compared without regard to ASCII case (an exact match wins). A missing
// key, or a value that is no object, reads as null. Never throws.
template <typename Json>
const Json& JsonMember(const Json& object, std::string_view key) {
    static const Json kNull;
    if (!object.is_object()) {
        return kNull;
    }
    const Json* found = nullptr;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.key() == key) {
            return it.value();
        }
        if (found == nullptr && SameKeyIgnoringCase(it.key(), key)) {
            found = &it.value();
        }
    }
    return found != nullptr ? *found : kNull;
}

// Compact JSON text; invalid UTF-8 in strings becomes U+FFFD instead of an exception.
template <typename Json>
std::string CompactJson(const Json& value) {
    return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

// A value as text: a string as it is, null as empty, anything else as compact JSON.
template <typename Json>
std::string JsonValueText(const Json& value) {
    if (value.is_string()) {
        return value.template get_ref<const typename Json::string_t&>();
    }
    if (value.is_null() || value.is_discarded()) {
        return {};
    }
    return CompactJson(value);
}

// JsonValueText of JsonMember: "" for a missing key.
template <typename Json>
std::string JsonMemberText(const Json& object, std::string_view key) {
    return JsonValueText(JsonMember(object, key));
}

}  // namespace mirun
