#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ApplicationSupport/text/ByteString.h"

namespace mirun {

// The platform's form-file text: a component and its published properties, the text form the
// database gateway exchanges datasets in.
//
//   object Name: TClass           (or "object TClass" for a component without a name)
//     Count = 12                  integer ($FF hexadecimal)
//     Ratio = 1.5                 float
//     Caption = 'It''s'#3652      strings: quoted runs, #n character codes, "+" joins lines
//     Align = alClient            identifier
//     Anchors = [akLeft, akTop]   set
//     Lines = ('a' 'b')           list of values
//     Data = {0A0B}               binary, in hexadecimal over as many lines as it needs
//     Items = <item Name = 'x' end>   collection
//     object Child: TOther ... end
//   end
//
// Character codes are UTF-16 code units (a pair for a character beyond U+FFFF); text in memory
// is UTF-8. The writer puts every character outside printable ASCII as a code, so the text is
// ASCII, and ends lines with CR LF; the reader takes either line ending.

class FormTextError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct FormProperty;
struct FormValue;

struct FormCollectionItem {
    std::vector<FormProperty> properties;
};

enum class FormValueKind { Integer, Float, String, Identifier, Set, List, Binary, Collection };

struct FormValue {
    FormValueKind kind = FormValueKind::Integer;
    std::int64_t integer = 0;
    double real = 0;
    std::string text;                       // String (UTF-8), Identifier, Binary (bytes)
    std::vector<std::string> elements;      // Set
    std::vector<FormValue> values;          // List
    std::vector<FormCollectionItem> items;  // Collection

    static FormValue Integer(std::int64_t value);
    static FormValue Float(double value);
    static FormValue String(std::string value);
    static FormValue Identifier(std::string value);
    static FormValue Set(std::vector<std::string> elements);
    static FormValue List(std::vector<FormValue> values);
    static FormValue Binary(ByteString bytes);
    static FormValue Collection(std::vector<FormCollectionItem> items);
};

struct FormProperty {
    std::string name;  // may be dotted: "Font.Name"
    FormValue value;
};

struct FormObject {
    std::string kind = "object";  // "object", "inherited" or "inline"
    std::string name;
    std::string className;
    std::vector<FormProperty> properties;
    std::vector<FormObject> children;

    // The property of that name, compared without regard to case, or null.
    const FormProperty* FindProperty(std::string_view propertyName) const;
};

// Throws FormTextError, naming the line, for text that is not one whole component, and for
// one that would take more memory than FormTextMemoryBound.
FormObject ParseFormText(std::string_view text);
// What the parse of a text of that many bytes may take in memory: a fixed multiple of it,
// 16 MiB at most.
std::size_t FormTextMemoryBound(std::size_t textBytes);

// Throws FormTextError for a value the form cannot hold (a float that is not finite).
std::string WriteFormText(const FormObject& object);

}  // namespace mirun
