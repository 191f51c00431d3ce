/*
 * Turns an HTML page into bounded rich text, or into plain text when a bound is passed. A
 * Tokenizer splits the input into text, start and end tokens. BoundHtmlPage feeds each token to
 * two writers. A RichWriter rebuilds a small tag set on its own stack of open elements and counts
 * elements, depth, characters and table work. A TextWriter lays out the same content as lines and
 * tabs. Dropped elements are skipped with their content before either writer sees them; the markup
 * is returned when no limit was passed, otherwise the page's text and the limit.
 */
#include "ApplicationSupport/text/BoundedHtml.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "ApplicationSupport/text/HexDigits.h"
#include "ApplicationSupport/text/ShownText.h"
#include "ApplicationSupport/text/Utf8.h"

namespace mirun {
namespace {

// ---- Elements

enum class Kind {
    Transparent,  // tags dropped, content kept (links, fonts, anything unknown, and elements
                  // that show nothing and have no content: meta, link, input)
    Inline,       // kept: emphasis and the like
    Block,        // kept: paragraphs, headings, lists, tables
    Void,         // kept, no content: br, hr
    Dropped,      // the element with its content (scripts, styles, frames, objects)
    Picture,      // shown by its alt text
};

enum class Role {
    None,
    Paragraph,
    Preformatted,
    List,
    ListItem,
    DefinitionList,
    DefinitionItem,
    Table,
    Row,
    Cell,
    Caption,
};

// How an element's start and end show in the page's text.
enum class TextBreak { None, Line, Paragraph, Cell };

// Element defaults to Transparent with no role, so a name missing from the table behaves as an
// unknown tag.
struct Element {
    Kind kind = Kind::Transparent;
    Role role = Role::None;
    // The name written out, set for every element in the table: a section is written as a div.
    std::string_view out;
    TextBreak textBreak = TextBreak::None;
};

using ElementTable = std::unordered_map<std::string_view, Element>;

// Built once by Lookup. Each group shares one Element value, and every name is a string literal,
// so the string_view keys and outs stay valid for the program's life.
ElementTable MakeElementTable() {
    ElementTable table;
    for (const char* name : {"b", "strong", "i", "em", "u", "s", "strike", "small", "sub", "sup",
                             "code", "tt", "kbd", "samp", "var", "cite"}) {
        table[name] = {Kind::Inline};
    }
    for (const char* name : {"div", "center", "section", "article", "main", "header", "footer",
                             "nav", "aside", "figure", "figcaption", "address", "form", "fieldset",
                             "legend", "details", "summary", "hgroup"}) {
        table[name] = {Kind::Block, Role::None, "div", TextBreak::Line};
    }
    for (const char* name : {"h1", "h2", "h3", "h4", "h5", "h6"}) {
        table[name] = {Kind::Block, Role::None, {}, TextBreak::Paragraph};
    }
    table["p"] = {Kind::Block, Role::Paragraph, {}, TextBreak::Paragraph};
    table["pre"] = {Kind::Block, Role::Preformatted, {}, TextBreak::Paragraph};
    table["blockquote"] = {Kind::Block, Role::None, {}, TextBreak::Paragraph};
    table["ul"] = {Kind::Block, Role::List, {}, TextBreak::Paragraph};
    table["ol"] = {Kind::Block, Role::List, {}, TextBreak::Paragraph};
    table["li"] = {Kind::Block, Role::ListItem, {}, TextBreak::Line};
    table["dl"] = {Kind::Block, Role::DefinitionList, {}, TextBreak::Paragraph};
    table["dt"] = {Kind::Block, Role::DefinitionItem, {}, TextBreak::Line};
    table["dd"] = {Kind::Block, Role::DefinitionItem, {}, TextBreak::Line};
    table["table"] = {Kind::Block, Role::Table, {}, TextBreak::Paragraph};
    table["caption"] = {Kind::Block, Role::Caption, {}, TextBreak::Line};
    table["tr"] = {Kind::Block, Role::Row, {}, TextBreak::Line};
    // Only cells break with a tab, so that a row's cells line up in the page's text.
    table["td"] = {Kind::Block, Role::Cell, {}, TextBreak::Cell};
    table["th"] = {Kind::Block, Role::Cell, {}, TextBreak::Cell};
    table["br"] = {Kind::Void, Role::None, {}, TextBreak::Line};
    table["hr"] = {Kind::Void, Role::None, {}, TextBreak::Line};
    for (const char* name : {"script", "style", "title", "iframe", "noembed", "noframes", "object",
                             "applet", "svg", "math", "video", "audio", "canvas", "select",
                             "template", "frameset", "datalist", "dialog"}) {
        table[name] = {Kind::Dropped};
    }
    table["img"] = {Kind::Picture};
    // Each entry left without an out name writes its own name; the key views refer to the literals
    // above.
    for (auto& [name, element] : table) {
        if (element.out.empty()) {
            element.out = name;
        }
    }
    return table;
}

// Names are matched as the tokenizer gives them, in lower case; a name not in the table gets the
// shared transparent element.
const Element& Lookup(std::string_view name) {
    static const ElementTable table = MakeElementTable();
    static const Element transparent;
    const auto found = table.find(name);
    return found == table.end() ? transparent : found->second;
}

// ---- Characters

bool IsSpace(char c) {
    // The HTML whitespace set; a vertical tab is not among them.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool IsAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Characters that continue a tag name, also used to tell "</scriptx" apart from "</script".
bool IsNameCharacter(char c) {
    return IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '-' || c == ':' || c == '_' ||
           c == '.';
}

// ASCII-only lower case, so neither the locale nor the bytes of UTF-8 sequences change the result.
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

const std::unordered_map<std::string_view, std::uint32_t>& NamedEntities() {
    // Only these names are decoded, and only when they are closed by ";".
    static const std::unordered_map<std::string_view, std::uint32_t> entities = {
        {"amp", '&'},      {"lt", '<'},        {"gt", '>'},       {"quot", '"'},
        {"apos", '\''},    {"nbsp", 0xA0},     {"copy", 0xA9},    {"reg", 0xAE},
        {"trade", 0x2122}, {"hellip", 0x2026}, {"ndash", 0x2013}, {"mdash", 0x2014},
        {"laquo", 0xAB},   {"raquo", 0xBB},    {"middot", 0xB7},  {"bull", 0x2022},
        {"euro", 0x20AC},  {"deg", 0xB0},      {"times", 0xD7},   {"lsquo", 0x2018},
        {"rsquo", 0x2019}, {"ldquo", 0x201C},  {"rdquo", 0x201D},
    };
    return entities;
}

// The character reference at text[at] ("&" first), decoded into out; gives its length, or 0
// when it is none (the "&" then stands for itself).
std::size_t DecodeReference(std::string_view text, std::size_t at, std::string& out) {
    // These bounds keep the scan short: a longer name or number is no reference, and 8 hex digits
    // still fit the 32-bit code.
    constexpr std::size_t kLongestName = 8;
    constexpr std::size_t kMostDigits = 8;
    std::size_t i = at + 1;
    if (i < text.size() && text[i] == '#') {
        ++i;
        const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
        i += hex ? 1 : 0;
        const int base = hex ? 16 : 10;
        std::uint32_t code = 0;
        std::size_t digits = 0;
        // Reads one digit past the bound, so that a ninth digit can be told apart and refused
        // below.
        for (; i < text.size() && digits <= kMostDigits; ++i, ++digits) {
            // A decimal reference stops at a letter digit as at any other character.
            const int value = HexDigitValue(text[i]);
            if (value < 0 || value >= base) {
                break;
            }
            code = code * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(value);
        }
        // No digits, as in "&#;", or too many leave the "&" as text.
        if (digits == 0 || digits > kMostDigits) {
            return 0;
        }
        // A NUL would end the text where Qt reads it.
        AppendUtf8(out, code == 0 ? 0xFFFD : code);
        // The ";" is optional after a number: "&#65;" gives length 5 and "&#x41" gives 5, both
        // appending code 65.
        return i - at + (i < text.size() && text[i] == ';' ? 1 : 0);
    }
    std::size_t end = i;
    // At most 8 letters are read; a longer run then fails the ";" check below.
    while (end < text.size() && end - i < kLongestName && IsAsciiLetter(text[end])) {
        ++end;
    }
    // A name must end in ";", so "&amp" alone stays as written.
    if (end >= text.size() || text[end] != ';') {
        return 0;
    }
    const auto found = NamedEntities().find(text.substr(i, end - i));
    if (found == NamedEntities().end()) {
        return 0;
    }
    AppendUtf8(out, found->second);
    return end + 1 - at;
}

// Example: "a&amp;b&x" gives "a&b&x". "&amp;" decodes with length 5; "&x" is no reference, so its
// "&" is copied and the scan resumes after it.
std::string DecodeText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t next = text.find('&', i);
        // With no "&" left, next is npos and substr copies the rest.
        out.append(text.substr(i, next - i));
        if (next == std::string_view::npos) {
            break;
        }
        const std::size_t length = DecodeReference(text, next, out);
        if (length == 0) {
            out += '&';
        }
        // Advancing at least one byte moves the loop past an "&" that was no reference.
        i = next + std::max<std::size_t>(length, 1);
    }
    return out;
}

// ---- Tokens

struct Token {
    enum class Type { Text, Start, End };
    Type type = Type::Text;
    // Decoded text, or the tag's name in lower case.
    std::string text;
    // True when the last thing before ">" was a "/", as in "<br/>"; a raw-text start marked so
    // opens no raw text.
    bool selfClosing = false;
    // The decoded alt attribute, used by pictures; the spans are 1 when absent.
    std::string alt;
    std::size_t colspan = 1;
    std::size_t rowspan = 1;
};

// Whose content is text up to its end tag, never markup.
bool IsRawText(std::string_view name) {
    return name == "script" || name == "style" || name == "title" || name == "textarea" ||
           name == "xmp" || name == "iframe" || name == "noembed" || name == "noframes" ||
           name == "plaintext";
}

// Finds "</name" in any letter case, followed by the end or a character that cannot continue a
// name: "</SCRIPT >" matches, "</scripts>" does not. name must be in lower case.
std::size_t FindEndTag(std::string_view in, std::size_t from, std::string_view name) {
    for (std::size_t at = in.find("</", from); at != std::string_view::npos;
         at = in.find("</", at + 2)) {
        const std::size_t after = at + 2 + name.size();
        // When the name no longer fits in the rest, no later "</" can match either.
        if (after > in.size()) {
            return std::string_view::npos;
        }
        bool same = true;
        for (std::size_t k = 0; k < name.size() && same; ++k) {
            same = Lower(in[at + 2 + k]) == name[k];
        }
        if (same && (after == in.size() || !IsNameCharacter(in[after]))) {
            return at;
        }
    }
    return std::string_view::npos;
}

// Reads the leading decimal digits, capped at kPageMaxSpan at each step so the value cannot
// overflow. None, or 0, gives 1: "3x" is 3 and "" is 1.
std::size_t Span(std::string_view value) {
    std::size_t span = 0;
    for (std::size_t i = 0; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        span = std::min(span * 10 + static_cast<std::size_t>(value[i] - '0'), kPageMaxSpan);
    }
    return std::clamp<std::size_t>(span, 1, kPageMaxSpan);
}

// Splits HTML into text and tags as a browser's tokenizer does, without building anything.
class Tokenizer {
public:
    explicit Tokenizer(std::string_view in) : in_(in) {}

    // The next token; false at the end.
    bool Next(Token& token) {
        while (at_ < in_.size()) {
            // Inside a raw-text element its content is taken whole before any markup is looked at;
            // content that is not shown yields no token, and the loop goes on.
            if (!rawText_.empty()) {
                if (RawContent(token)) {
                    return true;
                }
                continue;
            }
            if (in_[at_] != '<') {
                return TextRun(at_, token);
            }
            const char next = at_ + 1 < in_.size() ? in_[at_ + 1] : '\0';
            // A "<" followed by a letter starts a tag. A tag the input ends inside yields no
            // token, and at_ is then at the end.
            if (IsAsciiLetter(next)) {
                if (StartTag(token)) {
                    return true;
                }
            } else if (next == '/' && at_ + 2 < in_.size() && IsAsciiLetter(in_[at_ + 2])) {
                // An end tag needs a letter after "</".
                EndTag(token);
                return true;
            } else if (next == '!' && in_.substr(at_, 4) == "<!--") {
                // A comment runs to "-->", or to the end of the input when it is never closed.
                const std::size_t end = in_.find("-->", at_ + 4);
                at_ = end == std::string_view::npos ? in_.size() : end + 3;
            } else if (next == '!' || next == '?' || next == '/') {
                // Declarations, processing instructions and a "</" with no letter after it are
                // skipped to the next ">".
                SkipPast('>');
            } else {
                // A "<" that starts no tag is text.
                return TextRun(at_ + 1, token, at_);
            }
        }
        return false;
    }

private:
    // Text from `from` up to the next "<", decoded; starts at `start` (a lone "<" before it).
    bool TextRun(std::size_t from, Token& token, std::size_t start = std::string_view::npos) {
        // When start is given, the text includes the lone "<", while the search for its end begins
        // after it, so that this "<" is not found again.
        const std::size_t begin = start == std::string_view::npos ? from : start;
        std::size_t end = in_.find('<', from);
        end = end == std::string_view::npos ? in_.size() : end;
        token.type = Token::Type::Text;
        token.text = DecodeText(in_.substr(begin, end - begin));
        at_ = end;
        return true;
    }

    void SkipPast(char c) {
        const std::size_t end = in_.find(c, at_);
        at_ = end == std::string_view::npos ? in_.size() : end + 1;
    }

    std::size_t NameEnd(std::size_t from) const {
        while (from < in_.size() && IsNameCharacter(in_[from])) {
            ++from;
        }
        return from;
    }

    void ReadName(std::size_t from, std::size_t end, Token& token) const {
        token.text.clear();
        for (std::size_t i = from; i < end; ++i) {
            token.text += Lower(in_[i]);
        }
    }

    void EndTag(Token& token) {
        const std::size_t nameEnd = NameEnd(at_ + 2);
        token.type = Token::Type::End;
        ReadName(at_ + 2, nameEnd, token);
        // Anything after the name, attributes included, is skipped up to ">".
        at_ = nameEnd;
        SkipPast('>');
    }

    // False when the input ends inside the tag: a browser drops such a tag.
    bool StartTag(Token& token) {
        const std::size_t nameEnd = NameEnd(at_ + 1);
        token.type = Token::Type::Start;
        ReadName(at_ + 1, nameEnd, token);
        token.selfClosing = false;
        token.alt.clear();
        token.colspan = token.rowspan = 1;
        std::size_t i = nameEnd;
        while (true) {
            // Spaces and slashes between attributes; selfClosing ends true only when a "/" is the
            // last of them before ">".
            while (i < in_.size() && (IsSpace(in_[i]) || in_[i] == '/')) {
                token.selfClosing = in_[i] == '/';
                ++i;
            }
            if (i >= in_.size()) {
                at_ = in_.size();
                return false;
            }
            if (in_[i] == '>') {
                break;
            }
            // An attribute after a slash clears the flag, so "<br/ x>" is not self-closing.
            token.selfClosing = false;
            // The first character is always taken, even when it is "=", so the scan moves forward
            // on every attribute.
            const std::size_t attributeStart = i++;
            while (i < in_.size() && !IsSpace(in_[i]) && in_[i] != '=' && in_[i] != '>' &&
                   in_[i] != '/') {
                ++i;
            }
            const std::string_view attribute = in_.substr(attributeStart, i - attributeStart);
            while (i < in_.size() && IsSpace(in_[i])) {
                ++i;
            }
            // An attribute with no "=" has no value, and the next one is read.
            if (i >= in_.size() || in_[i] != '=') {
                continue;
            }
            ++i;
            while (i < in_.size() && IsSpace(in_[i])) {
                ++i;
            }
            std::size_t valueStart = i;
            std::size_t valueEnd = i;
            if (i < in_.size() && (in_[i] == '"' || in_[i] == '\'')) {
                valueStart = i + 1;
                valueEnd = in_.find(in_[i], valueStart);
                // A quote that is never closed runs to the end of the input, so the whole tag is
                // dropped.
                if (valueEnd == std::string_view::npos) {
                    at_ = in_.size();
                    return false;
                }
                i = valueEnd + 1;
            } else {
                // An unquoted value ends at a space or ">"; a "/" belongs to it.
                while (i < in_.size() && !IsSpace(in_[i]) && in_[i] != '>') {
                    ++i;
                }
                valueEnd = i;
            }
            Keep(attribute, in_.substr(valueStart, valueEnd - valueStart), token);
        }
        at_ = i + 1;
        if (IsRawText(token.text) && !token.selfClosing) {
            rawText_ = token.text;
        }
        return true;
    }

    // The only attributes anything shown needs.
    static void Keep(std::string_view attribute, std::string_view value, Token& token) {
        // Only the first 8 characters are lowered, enough for the longest wanted name; the length
        // checks then demand an exact match, so "altx" is ignored.
        std::string name;
        for (const char c : attribute.substr(0, 8)) {
            name += Lower(c);
        }
        if (name == "alt" && attribute.size() == 3) {
            token.alt = DecodeText(value);
        } else if (name == "colspan" && attribute.size() == 7) {
            token.colspan = Span(value);
        } else if (name == "rowspan" && attribute.size() == 7) {
            token.rowspan = Span(value);
        }
    }

    // The content of a raw-text element: text for a text area and its kind, nothing otherwise.
    bool RawContent(Token& token) {
        // plaintext has no end tag, and its content runs to the end of the input; for the others a
        // missing end tag also takes the rest.
        const std::size_t end =
            rawText_ == "plaintext" ? std::string_view::npos : FindEndTag(in_, at_, rawText_);
        const std::size_t stop = end == std::string_view::npos ? in_.size() : end;
        const std::string_view content = in_.substr(at_, stop - at_);
        // Only these three show their content; their names are not in the element table, so their
        // tags act as transparent.
        const bool shown = rawText_ == "textarea" || rawText_ == "xmp" || rawText_ == "plaintext";
        const bool decoded = rawText_ == "textarea";
        // Cleared in every case, so that the end tag that follows is read as a tag.
        rawText_.clear();
        at_ = stop;
        if (!shown || content.empty()) {
            return false;
        }
        token.type = Token::Type::Text;
        token.text = decoded ? DecodeText(content) : std::string(content);
        return true;
    }

    std::string_view in_;
    std::size_t at_ = 0;
    std::string rawText_;
};

// ---- The safe rich text

void AppendEscaped(std::string_view text, std::string& out) {
    // Only the characters that would start markup or a reference are escaped; NULs are dropped.
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '\0':
                break;
            default:
                out += c;
        }
    }
}

// Rebuilds the page as nested markup. Open elements live on stack_, each end tag closes down to
// its match, and Finish closes what is left. Limits on elements, depth, characters, table nesting
// and cell work are checked as content arrives, and the first one passed is kept in limit_.
class RichWriter {
public:
    // Each gives false once a limit is passed; the writer is then done.
    bool Start(const Element& element, const Token& token) {
        switch (element.kind) {
            case Kind::Inline:
                // Inline elements keep only their name; every attribute is dropped.
                return Open(element, token.text, {});
            case Kind::Block:
                return StartBlock(element, token);
            case Kind::Void:
                // A rule cannot sit in a paragraph, so it closes one; a br leaves it open. Void
                // elements never go on the stack.
                if (token.text == "hr") {
                    CloseParagraph();
                }
                out_ += "<" + token.text + ">";
                return Count();
            case Kind::Picture:
                // A picture is written as its alt text, which counts against the character limit
                // like any other text.
                return Text(token.alt);
            default:
                // Transparent elements write nothing; their content still arrives as separate
                // tokens.
                return true;
        }
    }

    // Closing passes no limit.
    void End(const Element& element, std::string_view name) {
        if (element.kind != Kind::Inline && element.kind != Kind::Block) {
            return;
        }
        const bool tablePart = element.role == Role::Table || element.role == Role::Row ||
                               element.role == Role::Cell || element.role == Role::Caption;
        // Searches from the innermost open element; an end tag with no match closes nothing.
        // Example: a "</b>" inside a cell, with its b opened outside the table, stops at the cell
        // and is ignored, while a "</tr>" in a cell passes the cell and closes it together with
        // the row.
        for (std::size_t i = stack_.size(); i-- > 0;) {
            if (stack_[i].name == name) {
                CloseDownTo(i);
                return;
            }
            // An end tag does not reach out of a table cell, nor a cell's out of its table.
            const Role role = stack_[i].role;
            if (role == Role::Table ||
                (!tablePart && (role == Role::Cell || role == Role::Caption))) {
                return;
            }
        }
    }

    bool Text(std::string_view text) {
        std::string collapsed;
        // Outside pre, each run of whitespace becomes one space. space_ carries this across text
        // tokens, and closing an element resets it.
        if (preformatted_ == 0) {
            for (const char c : text) {
                if (!IsSpace(c)) {
                    collapsed += c;
                    space_ = false;
                } else if (!space_) {
                    collapsed += ' ';
                    space_ = true;
                }
            }
            text = collapsed;
        }
        // Counted as a shown text is, its clusters capped as they are there.
        const CountedText counted = CountShownText(text, kPageMaxTextCharacters - characters_);
        characters_ += counted.characters;
        // characters_ has already grown by what was counted; on a cut, nothing of this text is
        // written.
        if (!counted.whole) {
            return Fail("more than " + std::to_string(kPageMaxTextCharacters) + " characters");
        }
        AppendEscaped(counted.text, out_);
        return true;
    }

    std::string Finish() {
        if (!stack_.empty()) {
            // Closes every element still open, so none is left unclosed in the result.
            CloseDownTo(0);
        }
        return std::move(out_);
    }

    const std::string& Limit() const { return limit_; }

private:
    struct OpenElement {
        // As the page wrote it, which its end tag must match.
        std::string name;
        // The name written out, which may differ from name: a section is written as a div.
        std::string_view out;
        Role role;
        Kind kind;
    };

    bool Fail(std::string limit) {
        limit_ = std::move(limit);
        return false;
    }

    // Each opened element and each void one counts once.
    bool Count() {
        return ++elements_ <= kPageMaxElements ||
               Fail("more than " + std::to_string(kPageMaxElements) + " elements");
    }

    bool Open(const Element& element, const std::string& name, const std::string& attributes) {
        // Depth is checked before anything is written, so a refused element leaves out_ unchanged.
        if (stack_.size() >= kPageMaxDepth) {
            return Fail("nesting deeper than " + std::to_string(kPageMaxDepth));
        }
        out_ += "<";
        out_ += element.out;
        out_ += attributes;
        out_ += ">";
        stack_.push_back({name, element.out, element.role, element.kind});
        preformatted_ += element.role == Role::Preformatted ? 1 : 0;
        tables_ += element.role == Role::Table ? 1 : 0;
        return Count();
    }

    // Writes end tags for the element at index and everything above it, keeping the pre and table
    // counts in step.
    void CloseDownTo(std::size_t index) {
        while (stack_.size() > index) {
            const OpenElement& top = stack_.back();
            out_ += "</";
            out_ += top.out;
            out_ += ">";
            preformatted_ -= top.role == Role::Preformatted ? 1 : 0;
            tables_ -= top.role == Role::Table ? 1 : 0;
            stack_.pop_back();
        }
        // After a close, the next whitespace gives a space again.
        space_ = false;
    }

    // The innermost open element with the role, searched down to the first with a role of
    // `barriers`; stack_.size() when there is none.
    std::size_t Find(Role role, std::initializer_list<Role> barriers) const {
        for (std::size_t i = stack_.size(); i-- > 0;) {
            if (stack_[i].role == role) {
                return i;
            }
            if (std::find(barriers.begin(), barriers.end(), stack_[i].role) != barriers.end()) {
                break;
            }
        }
        return stack_.size();
    }

    void CloseFound(std::size_t index) {
        if (index < stack_.size()) {
            CloseDownTo(index);
        }
    }

    // A paragraph holds only inline content: a block ends it.
    void CloseParagraph() {
        // Example: with p, b and i open, a new block closes i, b and p; with div and b open,
        // nothing is closed.
        std::size_t i = stack_.size();
        while (i > 0 && stack_[i - 1].kind == Kind::Inline) {
            --i;
        }
        if (i > 0 && stack_[i - 1].role == Role::Paragraph) {
            CloseDownTo(i - 1);
        }
    }

    bool StartBlock(const Element& element, const Token& token) {
        const Role role = element.role;
        // The innermost open table, searched with no barrier; stack_.size() when outside every
        // table.
        const std::size_t table = Find(Role::Table, {});
        const bool inTable = table < stack_.size();
        std::string attributes;
        switch (role) {
            case Role::ListItem:
                // A new item closes the open one within the same list, table or cell, so
                // "<li>a<li>b" gives two sibling items.
                CloseFound(Find(Role::ListItem, {Role::List, Role::Table, Role::Cell}));
                break;
            case Role::DefinitionItem:
                CloseFound(
                    Find(Role::DefinitionItem, {Role::DefinitionList, Role::Table, Role::Cell}));
                break;
            case Role::Caption:
            case Role::Row:
                // Rows and captions outside a table are ignored; their content is still written.
                if (!inTable) {
                    return true;
                }
                // A new row or caption ends the table's open row and caption.
                CloseFound(Find(Role::Row, {Role::Table}));
                CloseFound(Find(Role::Caption, {Role::Table}));
                break;
            case Role::Cell:
                if (!inTable) {
                    return true;
                }
                CloseFound(Find(Role::Cell, {Role::Row, Role::Table}));
                CloseFound(Find(Role::Caption, {Role::Table}));
                // A cell with no open row gets one, counted as one unit of work like any row.
                if (Find(Role::Row, {Role::Table}) == stack_.size() &&
                    (!Open(Lookup("tr"), "tr", {}) || !Work(1))) {
                    return false;
                }
                // A cell's work is its area: colspan 3 and rowspan 2 count 6, and Work doubles
                // that for each table around the cell's own.
                if (!Work(token.colspan * token.rowspan)) {
                    return false;
                }
                if (token.colspan > 1) {
                    attributes += " colspan=\"" + std::to_string(token.colspan) + "\"";
                }
                if (token.rowspan > 1) {
                    attributes += " rowspan=\"" + std::to_string(token.rowspan) + "\"";
                }
                break;
            case Role::Table:
                CloseParagraph();
                // A table straight inside a table, not in a cell, ends the one before.
                if (inTable && Find(Role::Cell, {Role::Table}) == stack_.size() &&
                    Find(Role::Caption, {Role::Table}) == stack_.size()) {
                    CloseDownTo(table);
                }
                // tables_ counts the tables still open after any closing above, so a table that
                // replaces its sibling is not counted as deeper.
                if (tables_ >= kPageMaxTableDepth) {
                    return Fail("tables nested deeper than " + std::to_string(kPageMaxTableDepth));
                }
                // Every table is written with a visible grid; the page's own table attributes are
                // dropped.
                attributes = " border=\"1\" cellspacing=\"0\" cellpadding=\"4\"";
                break;
            default:
                // Any other block closes an open paragraph first: "<p>a<div>b" gives
                // "<p>a</p><div>b".
                CloseParagraph();
                break;
        }
        // Each row counts one unit, on top of the cells it holds.
        if (role == Role::Row && !Work(1)) {
            return false;
        }
        return Open(element, token.text, attributes);
    }

    // A cell's share of the table layout, which doubles with each table around it.
    bool Work(std::size_t cells) {
        // Example: 6 cells of work in a table inside another table's cell (tables_ is 2) add 12;
        // at the top level they add 6.
        cellWork_ += cells << (tables_ > 0 ? tables_ - 1 : 0);
        return cellWork_ <= kPageMaxCellWork ||
               Fail("more than " + std::to_string(kPageMaxCellWork) + " table cells' work");
    }

    std::vector<OpenElement> stack_;
    std::string out_;
    std::string limit_;
    std::size_t tables_ = 0;
    std::size_t preformatted_ = 0;
    std::size_t elements_ = 0;
    std::size_t characters_ = 0;
    std::size_t cellWork_ = 0;
    // True after a written space, so that the next whitespace adds none.
    bool space_ = false;
};

// ---- The page's text

class TextWriter {
public:
    // Measured in bytes against four times the character bound, since one character takes at most
    // four UTF-8 bytes; Finish then cuts to the real bound.
    bool Full() const {
        // A little past the bound, so that the cut shows.
        return out_.size() > 4 * kPageTextCharacters + 4 || lines_ > kPageTextLines + 1;
    }

    // Collapses whitespace to one space and leaves it out at the start of a line or after a tab;
    // once Full, nothing more is added.
    void Text(std::string_view text) {
        for (const char c : text) {
            if (Full()) {
                return;
            }
            if (!IsSpace(c)) {
                out_ += c;
            } else if (!out_.empty() && out_.back() != ' ' && out_.back() != '\n' &&
                       out_.back() != '\t') {
                out_ += ' ';
            }
        }
    }

    void Break(TextBreak kind) {
        if (kind == TextBreak::None || Full()) {
            return;
        }
        // Trailing spaces go first, so no break follows a space.
        while (!out_.empty() && out_.back() == ' ') {
            out_.pop_back();
        }
        // A cell adds a tab unless the line is empty or already ends in one.
        if (kind == TextBreak::Cell) {
            if (!out_.empty() && out_.back() != '\n' && out_.back() != '\t') {
                out_ += '\t';
            }
            return;
        }
        // Line wants one trailing newline and Paragraph two, counting those already there: after
        // "a\n", a Paragraph adds one more.
        const std::size_t wanted = kind == TextBreak::Paragraph ? 2 : 1;
        std::size_t have = 0;
        while (have < out_.size() && out_[out_.size() - 1 - have] == '\n') {
            ++have;
        }
        // Nothing is added before the first text, so the page's text never starts with blank
        // lines.
        if (out_.empty()) {
            return;
        }
        for (; have < wanted; ++have) {
            out_ += '\n';
            // lines_ counts only the newlines added here.
            ++lines_;
        }
    }

    // Trailing whitespace and breaks are dropped before BoundShownText cuts the text to the page's
    // character and line bounds.
    std::string Finish() {
        while (!out_.empty() && IsSpace(out_.back())) {
            out_.pop_back();
        }
        return BoundShownText(out_, kPageTextCharacters, kPageTextLines).Utf8();
    }

private:
    std::string out_;
    std::size_t lines_ = 0;
};

}  // namespace

BoundedPage BoundHtmlPage(std::string_view html) {
    Tokenizer tokenizer(html);
    RichWriter rich;
    TextWriter text;
    // Both writers receive every token, so the plain text is ready when the rich writer passes a
    // limit.
    bool richFits = true;
    // An element dropped with its content, and how deep in it the reader is.
    std::string dropped;
    std::size_t droppedDepth = 0;
    Token token;
    // Reading stops once the rich writer has failed and the text is full, since neither would use
    // more.
    while ((richFits || !text.Full()) && tokenizer.Next(token)) {
        // Inside a dropped element every token is skipped. Only start and end tags of the same
        // name change the depth, so nested elements of that name are skipped whole.
        if (droppedDepth > 0) {
            if (token.type == Token::Type::Start && token.text == dropped && !token.selfClosing) {
                ++droppedDepth;
            } else if (token.type == Token::Type::End && token.text == dropped) {
                --droppedDepth;
            }
            continue;
        }
        if (token.type == Token::Type::Text) {
            // Once the rich writer has failed it is never called again; only the text writer goes
            // on.
            richFits = richFits && rich.Text(token.text);
            text.Text(token.text);
            continue;
        }
        const Element& element = Lookup(token.text);
        if (element.kind == Kind::Dropped) {
            // A self-closing dropped element, or a stray end tag of one, drops nothing more.
            if (token.type == Token::Type::Start && !token.selfClosing) {
                dropped = token.text;
                droppedDepth = 1;
            }
            continue;
        }
        if (token.type == Token::Type::Start) {
            richFits = richFits && rich.Start(element, token);
            // The start's break goes to the text whether or not the rich writer still fits.
            text.Break(element.textBreak);
            if (element.kind == Kind::Picture) {
                // A picture shows its alt text in the page's text too.
                text.Text(token.alt);
            }
        } else {
            if (richFits) {
                rich.End(element, token.text);
            }
            // A cell's end adds nothing; its tab is written when the next cell starts.
            text.Break(element.textBreak == TextBreak::Cell ? TextBreak::None : element.textBreak);
        }
    }
    BoundedPage page;
    if (richFits) {
        page.text = rich.Finish();
    } else {
        page.text = text.Finish();
        // limit holds the text of the first bound the rich writer passed.
        page.limit = rich.Limit();
    }
    return page;
}

}  // namespace mirun
