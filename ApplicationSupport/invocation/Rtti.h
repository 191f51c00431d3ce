#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mirun {

// Run-time type information of our own: a class describes the methods and properties it
// exposes by name, so that a lower layer can call into a form it does not know.

class RttiObject;

enum class RttiType { Empty, Text, Integer, Boolean, Float, Object };

// A tagged value; the empty value (monostate) has no type. Alternatives in RttiType's order.
using RttiValue =
    std::variant<std::monostate, std::string, std::int64_t, bool, double, RttiObject*>;
using RttiArgs = std::vector<RttiValue>;

inline RttiType TypeOf(const RttiValue& value) {
    return static_cast<RttiType>(value.index());
}

struct RttiMethod {
    std::string name;
    std::vector<RttiType> parameters;
    bool isClassMethod = false;
    // Receives the instance (null for a class method) and the arguments.
    std::function<RttiValue(RttiObject* self, const RttiArgs& args)> invoke;
};

struct RttiProperty {
    std::string name;
    RttiType type = RttiType::Text;
    std::function<RttiValue(const RttiObject& self)> read;
};

class RttiClass {
public:
    // A class is a static object of its unit; constructing it registers it by qualified name.
    RttiClass(std::string unitName, std::string className, const RttiClass* parent = nullptr);
    ~RttiClass();
    RttiClass(const RttiClass&) = delete;
    RttiClass& operator=(const RttiClass&) = delete;

    const std::string& UnitName() const { return unitName_; }
    const std::string& ClassName() const { return className_; }
    std::string QualifiedName() const { return unitName_ + "." + className_; }
    const RttiClass* Parent() const { return parent_; }

    RttiClass& AddMethod(RttiMethod method);
    RttiClass& AddProperty(RttiProperty property);

    // Names compared without regard to case; the class's own declarations come before its
    // ancestors', and the first declaration of a name wins.
    const RttiMethod* FindMethod(std::string_view name) const;
    std::vector<const RttiMethod*> AllMethods() const;
    const RttiProperty* FindProperty(std::string_view name) const;

private:
    std::string unitName_;
    std::string className_;
    const RttiClass* parent_;
    std::vector<RttiMethod> methods_;
    std::vector<RttiProperty> properties_;
};

class RttiObject {
public:
    virtual ~RttiObject() = default;
    virtual const RttiClass& ClassType() const = 0;
};

// The registered class of that qualified name ("MainFormUnit.TMainForm"), compared without
// regard to case, or null. Not synchronised: callers that may race take their own lock.
const RttiClass* FindRttiClass(std::string_view qualifiedName);

bool SameTextIgnoringCase(std::string_view a, std::string_view b);

}  // namespace mirun
