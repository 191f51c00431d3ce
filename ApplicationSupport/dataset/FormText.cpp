/*
 * Reads and writes the text form of an object tree: nested "object", "inherited" or "inline"
 * blocks holding "name = value" properties and child blocks, each closed by "end". Parser walks
 * the text by recursive descent with one shared position, refuses nesting past kMaxDepth and
 * charges each object, property, string and element it builds to a DecodeBudget sized from the
 * text's length. Any parse error throws FormTextError naming the line reached. Writer emits the
 * same grammar with two-space indents and CRLF breaks, splitting long strings into "+"-joined
 * pieces and binary values into lines of hex. The FormValue factories below build the values both
 * sides pass around.
 */
#include "ApplicationSupport/dataset/FormText.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <utility>

#include <QString>

#include "ApplicationSupport/crypto/WekEncryptionUtil.h"
#include "ApplicationSupport/dataset/DecodeBudget.h"
#include "ApplicationSupport/invocation/Rtti.h"

namespace mirun {
namespace {

// CRLF ends every line the writer produces; the parser counts both bytes as blanks, so a text with
// bare LF breaks reads the same.
constexpr char kLineBreak[] = "\r\n";
// Object and Value both check this; each nested object, property value, list element or collection
// item adds a level, so deep nesting fails before the recursion grows the stack much.
constexpr int kMaxDepth = 64;
// Counted in UTF-16 units, so a character written as "#233" still counts as one unit of its piece.
constexpr qsizetype kStringPieceLength = 64;
// Bytes per line, so each line of a binary value holds 64 hex digits.
constexpr std::size_t kHexBytesPerLine = 32;
// What the parse of a form text may take in memory at most (see DecodeBudget: less for a short
// text). A dataset's packet, the one large value, takes half its digits.
constexpr std::size_t kMaxFormTextMemory = std::size_t{16} << 20;

// Every control byte and the space count as blanks, so tabs, CR, LF and NUL all separate tokens.
bool IsBlank(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

// Bytes from 0x80 up may start a name, so UTF-8 letters pass through as identifier bytes without
// being decoded.
bool IsIdentifierStart(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_' || u >= 0x80;
}

// Digits may follow but not start a name; Value relies on this to tell a number from an
// identifier.
bool IsIdentifierPart(char c) {
    return IsIdentifierStart(c) || (c >= '0' && c <= '9');
}

// --- reading ---

class Parser {
public:
    // The bound follows the text's size: a 1 KiB text gets 512 KiB, raised to the 1 MiB floor; a
    // 100 KiB text would get 50 MiB and is held to the 16 MiB ceiling.
    explicit Parser(std::string_view text)
        : text_(text), budget_(text.size(), kMaxFormTextMemory) {}

    // Exactly one root object; blanks may surround it, but anything else after its "end" fails.
    FormObject Document() {
        SkipBlanks();
        FormObject root = Object(0);
        SkipBlanks();
        if (position_ != text_.size()) {
            Fail("text after the last \"end\"");
        }
        return root;
    }

private:
    [[noreturn]] void Fail(const std::string& what) const {
        std::size_t line = 1;
        for (std::size_t i = 0; i < position_ && i < text_.size(); ++i) {
            line += text_[i] == '\n' ? 1 : 0;
        }
        throw FormTextError("Form text, line " + std::to_string(line) + ": " + what);
    }

    // Counts memory about to be taken for what was read; refuses the text past the budget.
    // Elements kept in a growing vector are counted twice, for its spare room.
    void Charge(std::size_t bytes) {
        if (!budget_.Charge(bytes)) {
            Fail("it takes more than " + budget_.LimitText() + " in memory");
        }
    }

    bool AtEnd() const { return position_ >= text_.size(); }
    // At the end Peek gives NUL, which none of the parser's tests accept as a token start, so
    // callers can test Peek without checking AtEnd first.
    char Peek() const { return AtEnd() ? '\0' : text_[position_]; }

    void SkipBlanks() {
        while (!AtEnd() && IsBlank(text_[position_])) {
            ++position_;
        }
    }

    // Skips blanks first, so punctuation may be separated from its neighbours by any blanks or
    // line breaks.
    void Expect(char c) {
        SkipBlanks();
        if (Peek() != c) {
            Fail(std::string("'") + c + "' expected");
        }
        ++position_;
    }

    bool TryTake(char c) {
        SkipBlanks();
        if (Peek() == c) {
            ++position_;
            return true;
        }
        return false;
    }

    // An identifier; dotted ones ("Font.Name") only where allowDots is set.
    std::string Identifier(bool allowDots) {
        SkipBlanks();
        if (!IsIdentifierStart(Peek())) {
            Fail("a name expected");
        }
        const std::size_t start = position_;
        // A dot is taken only when a name start follows it: "Font.Name" is one identifier, while
        // "A." and "A.1" stop before the dot.
        while (!AtEnd() && (IsIdentifierPart(Peek()) ||
                            (allowDots && Peek() == '.' && position_ + 1 < text_.size() &&
                             IsIdentifierStart(text_[position_ + 1])))) {
            ++position_;
        }
        return std::string(text_.substr(start, position_ - start));
    }

    // Matches ignoring case and only as a whole word, so "end" does not match "endless" or
    // "end_1"; it skips blanks but leaves the word unread, and callers advance past it themselves.
    bool NextWordIs(std::string_view word) {
        SkipBlanks();
        const std::size_t end = position_ + word.size();
        return end <= text_.size() &&
               SameTextIgnoringCase(text_.substr(position_, word.size()), word) &&
               (end == text_.size() || !IsIdentifierPart(text_[end]));
    }

    void CheckDepth(int depth) const {
        if (depth > kMaxDepth) {
            Fail("nested too deeply");
        }
    }

    FormObject Object(int depth) {
        CheckDepth(depth);
        // Counted twice because the object ends up in its parent's growing children vector.
        Charge(2 * sizeof(FormObject));
        FormObject object;
        bool known = false;
        // The kind is stored as spelled here, in lowercase, whatever case the text used.
        for (const char* kind : {"object", "inherited", "inline"}) {
            if (NextWordIs(kind)) {
                object.kind = kind;
                position_ += object.kind.size();
                known = true;
                break;
            }
        }
        if (!known) {
            Fail("\"object\" expected");
        }
        // "Form1: TForm1" gives a name and a class; a single word is the class alone and the name
        // stays empty, which Writer then leaves out.
        std::string first = Identifier(false);
        Charge(DecodeBudget::TextHeap(first.size()));
        if (TryTake(':')) {
            object.name = std::move(first);
            object.className = Identifier(false);
            Charge(DecodeBudget::TextHeap(object.className.size()));
        } else {
            object.className = std::move(first);
        }
        // The index is read and checked as an integer but not kept, so Writer never writes it
        // back.
        if (TryTake('[')) {  // an inherited component's position
            Integer();
            Expect(']');
        }
        // Children and properties may interleave here, but Writer emits all properties before all
        // children, so their relative order is not kept.
        for (;;) {
            SkipBlanks();
            if (AtEnd()) {
                Fail("\"end\" expected");
            }
            // Tested before nested kinds and property names, so no property named "end" (in any
            // case) can be read.
            if (NextWordIs("end")) {
                position_ += 3;
                return object;
            }
            if (NextWordIs("object") || NextWordIs("inherited") || NextWordIs("inline")) {
                object.children.push_back(Object(depth + 1));
            } else {
                object.properties.push_back(Property(depth));
            }
        }
    }

    FormProperty Property(int depth) {
        FormProperty property;
        property.name = Identifier(true);
        // A property name may be dotted; its value is parsed one level deeper than the object
        // holding it.
        Charge(2 * sizeof(FormProperty) + DecodeBudget::TextHeap(property.name.size()));
        Expect('=');
        property.value = Value(depth + 1);
        return property;
    }

    std::int64_t Integer() {
        // Goes through Number, so "$FF" and signed decimals pass while "1.0" or "1e3" fails here.
        const FormValue value = Number();
        if (value.kind != FormValueKind::Integer) {
            Fail("an integer expected");
        }
        return value.integer;
    }

    // The first character chooses the kind: quote or '#' a string, sign, '$' or digit a number,
    // '{' binary, '[' a set, '(' a list, '<' a collection, a name start an identifier.
    FormValue Value(int depth) {
        CheckDepth(depth);
        SkipBlanks();
        const char c = Peek();
        if (c == '\'' || c == '#') {
            std::string text = String();
            Charge(DecodeBudget::TextHeap(text.size()));
            return FormValue::String(std::move(text));
        }
        if (c == '-' || c == '+' || c == '$' || (c >= '0' && c <= '9')) {
            return Number();
        }
        if (c == '{') {
            return Binary();
        }
        if (c == '[') {
            return Set();
        }
        if (c == '(') {
            ++position_;
            std::vector<FormValue> values;
            // TryTake skips blanks before AtEnd is tested, so a list left open to the end of the
            // text fails instead of looping.
            while (!TryTake(')')) {
                if (AtEnd()) {
                    Fail("')' expected");
                }
                Charge(2 * sizeof(FormValue));
                values.push_back(Value(depth + 1));
            }
            return FormValue::List(std::move(values));
        }
        if (c == '<') {
            return Collection(depth);
        }
        if (IsIdentifierStart(c)) {
            std::string name = Identifier(true);
            Charge(DecodeBudget::TextHeap(name.size()));
            return FormValue::Identifier(std::move(name));
        }
        Fail("a value expected");
    }

    FormValue Number() {
        SkipBlanks();
        const std::size_t start = position_;
        // Hex digits are read as unsigned 64 bits then cast, so "$FFFFFFFFFFFFFFFF" gives -1; a
        // bare "$" or more than 16 digits fails.
        if (Peek() == '$') {
            ++position_;
            const std::size_t from = position_;
            while (!AtEnd() && std::isxdigit(static_cast<unsigned char>(Peek()))) {
                ++position_;
            }
            std::uint64_t value = 0;
            const auto [end, error] =
                std::from_chars(text_.data() + from, text_.data() + position_, value, 16);
            if (position_ == from || error != std::errc()) {
                Fail("a hexadecimal number expected");
            }
            return FormValue::Integer(static_cast<std::int64_t>(value));
        }
        if (Peek() == '-' || Peek() == '+') {
            ++position_;
        }
        bool real = false;
        const auto digits = [&] {
            const std::size_t from = position_;
            while (!AtEnd() && Peek() >= '0' && Peek() <= '9') {
                ++position_;
            }
            return position_ > from;
        };
        if (!digits()) {
            Fail("a number expected");
        }
        if (Peek() == '.') {
            ++position_;
            real = true;
            digits();
        }
        if (Peek() == 'e' || Peek() == 'E') {
            ++position_;
            real = true;
            if (Peek() == '-' || Peek() == '+') {
                ++position_;
            }
            if (!digits()) {
                Fail("an exponent expected");
            }
        }
        // std::from_chars takes a leading minus but not a plus, so the plus is dropped from the
        // token.
        std::string_view token = text_.substr(start, position_ - start);
        if (!token.empty() && token.front() == '+') {
            token.remove_prefix(1);
        }
        // A point or exponent makes a Float, so "1e3" is a Float of 1000 while "1000" is an
        // Integer; an integer past the int64 range fails rather than becoming a float.
        if (real) {
            double value = 0;
            const auto [end, error] =
                std::from_chars(token.data(), token.data() + token.size(), value);
            if (error != std::errc() || end != token.data() + token.size()) {
                Fail("a number out of range");
            }
            return FormValue::Float(value);
        }
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
        if (error != std::errc() || end != token.data() + token.size()) {
            Fail("a number out of range");
        }
        return FormValue::Integer(value);
    }

    // Quoted runs and character codes, joined by "+" across lines. Codes are UTF-16 units, so
    // the text is gathered as UTF-16; a unit without its pair ends up as a replacement mark.
    std::string String() {
        // Inside quotes a doubled quote is one quote: 'it''s' gives it's; a line break before the
        // closing quote fails.
        QString out;
        for (;;) {
            SkipBlanks();
            if (Peek() == '\'') {
                ++position_;
                std::string run;
                for (;;) {
                    if (AtEnd() || Peek() == '\r' || Peek() == '\n') {
                        Fail("unterminated string");
                    }
                    const char c = text_[position_++];
                    if (c == '\'') {
                        if (Peek() != '\'') {
                            break;
                        }
                        ++position_;
                    }
                    run += c;
                }
                out += QString::fromUtf8(run.data(), static_cast<qsizetype>(run.size()));
            } else if (Peek() == '#') {
                ++position_;
                // The code may be decimal or hex: "#13" and "#$0D" both give unit 13.
                const std::int64_t code = Integer();
                if (code < 0 || code > 0xFFFF) {
                    Fail("a character code out of range");
                }
                // Each code is one UTF-16 unit; a surrogate pair written as two codes joins again
                // in the QString.
                out += QChar(static_cast<char16_t>(code));
            } else {
                break;
            }
            // A "+" joins the next piece, usually on the next line.
            const std::size_t before = position_;
            SkipBlanks();
            if (Peek() == '+') {
                ++position_;
                SkipBlanks();
                if (Peek() != '\'' && Peek() != '#') {
                    Fail("a string expected after '+'");
                }
            } else {
                position_ = before;
                if (Peek() != '\'' && Peek() != '#') {
                    break;
                }
            }
        }
        return out.toStdString();
    }

    // Blanks anywhere inside the braces are dropped, so the hex may span lines; only half the
    // digits are charged, as two digits make one byte.
    FormValue Binary() {
        Expect('{');
        std::string digits;
        for (;;) {
            if (AtEnd()) {
                Fail("'}' expected");
            }
            const char c = text_[position_++];
            if (c == '}') {
                break;
            }
            if (!IsBlank(c)) {
                digits += c;
            }
        }
        Charge(DecodeBudget::TextHeap(digits.size() / 2));
        try {
            // A std::invalid_argument from HexToStr becomes a FormTextError with the line number.
            return FormValue::Binary(HexToStr(digits));
        } catch (const std::invalid_argument&) {
            Fail("hexadecimal digits expected");
        }
    }

    FormValue Set() {
        Expect('[');
        std::vector<std::string> elements;
        if (TryTake(']')) {
            return FormValue::Set(std::move(elements));
        }
        for (;;) {
            SkipBlanks();
            // An element is a name or an integer; integers are kept as decimal text, so "[$10]"
            // holds "16", and a trailing comma fails.
            std::string element =
                IsIdentifierStart(Peek()) ? Identifier(false) : std::to_string(Integer());
            Charge(2 * sizeof(std::string) + DecodeBudget::TextHeap(element.size()));
            elements.push_back(std::move(element));
            if (TryTake(']')) {
                return FormValue::Set(std::move(elements));
            }
            Expect(',');
        }
    }

    FormValue Collection(int depth) {
        Expect('<');
        std::vector<FormCollectionItem> items;
        while (!TryTake('>')) {
            // Each item is the word "item", an optional bracketed index that is read and dropped,
            // then properties up to "end".
            if (!NextWordIs("item")) {
                Fail("\"item\" expected");
            }
            position_ += 4;
            if (TryTake('[')) {
                Integer();
                Expect(']');
            }
            Charge(2 * sizeof(FormCollectionItem));
            FormCollectionItem item;
            for (;;) {
                SkipBlanks();
                if (AtEnd()) {
                    Fail("\"end\" expected");
                }
                if (NextWordIs("end")) {
                    position_ += 3;
                    break;
                }
                // One level deeper than the property holding the collection, so nesting through
                // collections also counts against kMaxDepth.
                item.properties.push_back(Property(depth + 1));
            }
            items.push_back(std::move(item));
        }
        return FormValue::Collection(std::move(items));
    }

    std::string_view text_;
    DecodeBudget budget_;
    std::size_t position_ = 0;
};

// --- writing ---

class Writer {
public:
    // Rvalue-qualified: the text is moved out, so it is taken once, after the whole tree is
    // written.
    std::string Text() && { return std::move(out_); }

    void Object(const FormObject& object, int indent) {
        Indent(indent);
        out_ += object.kind.empty() ? "object" : object.kind;
        out_ += ' ';
        if (!object.name.empty()) {
            out_ += object.name + ": ";
        }
        out_ += object.className;
        out_ += kLineBreak;
        for (const auto& property : object.properties) {
            Property(property, indent + 2);
        }
        for (const auto& child : object.children) {
            Object(child, indent + 2);
        }
        Indent(indent);
        out_ += "end";
        out_ += kLineBreak;
    }

private:
    void Indent(int indent) { out_.append(static_cast<std::size_t>(indent), ' '); }

    void Property(const FormProperty& property, int indent) {
        Indent(indent);
        out_ += property.name + " = ";
        // A value starts on its property's line; list elements and collection items go two spaces
        // deeper.
        Value(property.value, indent);
        out_ += kLineBreak;
    }

    void Value(const FormValue& value, int indent) {
        switch (value.kind) {
            case FormValueKind::Integer:
                // Always decimal, so a value read as "$FF" is written back as 255.
                out_ += std::to_string(value.integer);
                break;
            case FormValueKind::Float:
                Float(value.real);
                break;
            case FormValueKind::String:
                String(value.text, indent);
                break;
            case FormValueKind::Identifier:
                out_ += value.text;
                break;
            case FormValueKind::Set:
                out_ += '[';
                for (std::size_t i = 0; i < value.elements.size(); ++i) {
                    out_ += (i == 0 ? "" : ", ") + value.elements[i];
                }
                out_ += ']';
                break;
            // Each element goes on its own line and ')' follows the last one directly; an empty
            // list is "()".
            case FormValueKind::List:
                out_ += '(';
                for (const auto& item : value.values) {
                    out_ += kLineBreak;
                    Indent(indent + 2);
                    Value(item, indent + 2);
                }
                out_ += ')';
                break;
            case FormValueKind::Binary:
                Binary(value.text, indent);
                break;
            // Item indexes are not written; an empty collection is "<>".
            case FormValueKind::Collection:
                out_ += '<';
                for (const auto& item : value.items) {
                    out_ += kLineBreak;
                    Indent(indent + 2);
                    out_ += "item";
                    out_ += kLineBreak;
                    for (const auto& property : item.properties) {
                        Property(property, indent + 4);
                    }
                    Indent(indent + 2);
                    out_ += "end";
                }
                out_ += '>';
                break;
        }
    }

    // The grammar has no spelling for NaN or infinity, so such a value stops the whole write.
    void Float(double value) {
        if (!std::isfinite(value)) {
            throw FormTextError("Form text cannot hold the float " + std::to_string(value));
        }
        char buffer[64];
        // std::to_chars without a format gives the shortest text that reads back to the same
        // double.
        const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
        std::string text(buffer, end);
        // A float must show a point, or the reader takes it for an integer.
        const std::size_t exponent = text.find('e');
        // A point is put before any exponent: 3 becomes "3.0" and 1e+20 becomes "1.0e+20", both of
        // which Number reads as a Float.
        if (text.find('.') == std::string::npos) {
            text.insert(exponent == std::string::npos ? text.size() : exponent, ".0");
        }
        out_ += text;
    }

    void String(const std::string& text, int indent) {
        if (text.empty()) {
            out_ += "''";
            return;
        }
        // Printable ASCII units go inside quotes with a quote doubled; any other unit closes the
        // quote and is written as "#code", so "a" TAB "b" becomes 'a'#9'b'.
        const QString units = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        bool quoted = false;
        for (qsizetype i = 0; i < units.size(); ++i) {
            // A break falls between units; an open quote is closed first and the next printable
            // unit opens a new one.
            if (i > 0 && i % kStringPieceLength == 0) {
                if (quoted) {
                    out_ += '\'';
                    quoted = false;
                }
                out_ += " +";
                out_ += kLineBreak;
                Indent(indent + 2);
            }
            const char16_t unit = units[i].unicode();
            if (unit >= ' ' && unit < 0x7F) {
                if (!quoted) {
                    out_ += '\'';
                    quoted = true;
                }
                out_ += static_cast<char>(unit);
                if (unit == '\'') {
                    out_ += '\'';
                }
                continue;
            }
            if (quoted) {
                out_ += '\'';
                quoted = false;
            }
            // Surrogates are written as two separate codes, which String() joins back into one
            // character.
            out_ += '#' + std::to_string(unit);
        }
        if (quoted) {
            out_ += '\'';
        }
    }

    // Each line holds up to 64 digits at the value's indent plus two; empty bytes give "{}".
    void Binary(const ByteString& bytes, int indent) {
        const std::string hex = StrToHex(bytes);
        out_ += '{';
        for (std::size_t i = 0; i < hex.size(); i += 2 * kHexBytesPerLine) {
            out_ += kLineBreak;
            Indent(indent + 2);
            out_ += hex.substr(i, 2 * kHexBytesPerLine);
        }
        out_ += '}';
    }

    std::string out_;
};

}  // namespace

// Each factory sets the kind and the one member that kind uses; the other members keep their
// defaults.
FormValue FormValue::Integer(std::int64_t value) {
    FormValue v;
    v.kind = FormValueKind::Integer;
    v.integer = value;
    return v;
}

FormValue FormValue::Float(double value) {
    FormValue v;
    v.kind = FormValueKind::Float;
    v.real = value;
    return v;
}

FormValue FormValue::String(std::string value) {
    FormValue v;
    v.kind = FormValueKind::String;
    v.text = std::move(value);
    return v;
}

FormValue FormValue::Identifier(std::string value) {
    FormValue v;
    v.kind = FormValueKind::Identifier;
    v.text = std::move(value);
    return v;
}

FormValue FormValue::Set(std::vector<std::string> elements) {
    FormValue v;
    v.kind = FormValueKind::Set;
    v.elements = std::move(elements);
    return v;
}

FormValue FormValue::List(std::vector<FormValue> values) {
    FormValue v;
    v.kind = FormValueKind::List;
    v.values = std::move(values);
    return v;
}

FormValue FormValue::Binary(ByteString bytes) {
    FormValue v;
    v.kind = FormValueKind::Binary;
    // Binary bytes share the text member with strings and identifiers; the kind alone tells them
    // apart.
    v.text = std::move(bytes);
    return v;
}

FormValue FormValue::Collection(std::vector<FormCollectionItem> items) {
    FormValue v;
    v.kind = FormValueKind::Collection;
    v.items = std::move(items);
    return v;
}

// Compares names ignoring case and returns the first match, or nullptr; the pointer points into
// properties and lasts only while that vector is unchanged.
const FormProperty* FormObject::FindProperty(std::string_view propertyName) const {
    for (const auto& property : properties) {
        if (SameTextIgnoringCase(property.name, propertyName)) {
            return &property;
        }
    }
    return nullptr;
}

// The same bound Parser builds its budget with, so a caller can know the limit before parsing.
std::size_t FormTextMemoryBound(std::size_t textBytes) {
    return DecodeBudget::BoundFor(textBytes, kMaxFormTextMemory);
}

// The view is read only during the call; the returned tree owns copies of all the text it keeps.
FormObject ParseFormText(std::string_view text) {
    return Parser(text).Document();
}

// The root is written at indent 0, its properties and children two spaces deeper.
std::string WriteFormText(const FormObject& object) {
    Writer writer;
    writer.Object(object, 0);
    return std::move(writer).Text();
}

}  // namespace mirun
