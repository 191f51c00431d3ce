/*
 * Keeps a process-wide list of RttiClass objects, each added on construction and removed on
 * destruction. Names are resolved against this list and along each class's parent chain. All name
 * matching goes through SameTextIgnoringCase, and the first match in list or declaration order
 * wins.
 */
#include "ApplicationSupport/invocation/Rtti.h"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace mirun {
namespace {

struct Registry {
    std::mutex mutex;
    std::vector<const RttiClass*> classes;
};

// The function-local static is created on first use, so classes constructed as static objects of
// other units can register before anything else here runs.
Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

}  // namespace

// Texts of different lengths never match; letters are folded byte by byte with std::tolower, so
// "TMainForm" equals "tmainform", but multibyte characters are not folded.
bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

RttiClass::RttiClass(std::string unitName, std::string className, const RttiClass* parent)
    : unitName_(std::move(unitName)), className_(std::move(className)), parent_(parent) {
    auto& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    registry.classes.push_back(this);
}

RttiClass::~RttiClass() {
    auto& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    // Removing the pointer on destruction keeps FindRttiClass from returning a class that no
    // longer exists.
    std::erase(registry.classes, this);
}

// Returns the class so that calls can be chained. Pointers from FindMethod and AllMethods point
// into methods_, so adding a method afterwards may invalidate them.
RttiClass& RttiClass::AddMethod(RttiMethod method) {
    methods_.push_back(std::move(method));
    return *this;
}

RttiClass& RttiClass::AddProperty(RttiProperty property) {
    properties_.push_back(std::move(property));
    return *this;
}

const RttiMethod* RttiClass::FindMethod(std::string_view name) const {
    for (const RttiClass* type = this; type != nullptr; type = type->parent_) {
        for (const auto& method : type->methods_) {
            if (SameTextIgnoringCase(method.name, name)) {
                return &method;
            }
        }
    }
    return nullptr;
}

// Own methods come first, then each ancestor's in turn; a name declared at several levels appears
// once per level.
std::vector<const RttiMethod*> RttiClass::AllMethods() const {
    std::vector<const RttiMethod*> all;
    for (const RttiClass* type = this; type != nullptr; type = type->parent_) {
        for (const auto& method : type->methods_) {
            all.push_back(&method);
        }
    }
    return all;
}

const RttiProperty* RttiClass::FindProperty(std::string_view name) const {
    for (const RttiClass* type = this; type != nullptr; type = type->parent_) {
        for (const auto& property : type->properties_) {
            if (SameTextIgnoringCase(property.name, name)) {
                return &property;
            }
        }
    }
    return nullptr;
}

// When two registered classes have names that differ only in case, the one constructed first is
// returned.
const RttiClass* FindRttiClass(std::string_view qualifiedName) {
    auto& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    for (const RttiClass* type : registry.classes) {
        if (SameTextIgnoringCase(type->QualifiedName(), qualifiedName)) {
            return type;
        }
    }
    return nullptr;
}

}  // namespace mirun
