#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "capture/face/library/FaceSDKTypes.h"

// The "Name=value;" texts of tracker parameters and attribute values.
namespace mirun::facesdk {

inline std::string_view TrimBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

struct NamedValue {
    std::string_view name;   // trimmed
    std::string_view value;  // trimmed
    std::size_t offset = 0;  // where the pair starts in the text
};

// Calls visit(const NamedValue&) for every non-blank pair; a pair without "=" is a syntax
// error. Stops at the first result other than kFaceSdkOk and returns it, with its pair's
// offset in faultOffset.
template <typename Visit>
std::int32_t ForEachNamedValue(std::string_view text, Visit&& visit,
                               std::size_t* faultOffset = nullptr) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(';', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view pair = text.substr(start, end - start);
        if (const auto first = pair.find_first_not_of(" \t\r\n"); first != std::string_view::npos) {
            const std::size_t offset = start + first;
            const auto equals = pair.find('=');
            const std::int32_t code =
                equals == std::string_view::npos
                    ? static_cast<std::int32_t>(kFaceSdkSyntaxError)
                    : visit(NamedValue{TrimBlanks(pair.substr(0, equals)),
                                       TrimBlanks(pair.substr(equals + 1)), offset});
            if (code != kFaceSdkOk) {
                if (faultOffset != nullptr) {
                    *faultOffset = offset;
                }
                return code;
            }
        }
        start = end + 1;
    }
    return kFaceSdkOk;
}

}  // namespace mirun::facesdk
