/*
 * Tests the form-text reader and writer. ParseFormText turns text into a FormObject tree of named
 * properties, typed FormValues and child objects, and WriteFormText writes such a tree back as
 * text. The tests check that every value kind is read, that output has the exact written layout,
 * and that strings and floats survive a round trip. They also check that malformed, deeply nested
 * or memory-expanding input is refused with FormTextError.
 */
#include "ApplicationSupport/dataset/FormText.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace mirun {
namespace {

// Three multi-byte UTF-8 characters, used to check that non-ASCII text is written as numbered
// #codes and read back to the same bytes.
const std::string kThai = "\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2";  // ไทย: U+0E44 U+0E17 U+0E22

TEST(FormText, ReadsEveryKindOfValue) {
    // One text holding every value kind: a negative integer, a $ hexadecimal integer (00FF reads
    // as 255), a float with an exponent (1.25E2 reads as 125), a string with a doubled quote,
    // #codes and a + continuation, a set, an empty set, an identifier, a list, a binary block over
    // several lines, a collection and a child object.
    const std::string text =
        "object Form1: TForm1\r\n"
        "  Left = -12\r\n"
        "  Color = $00FF\r\n"
        "  Ratio = 1.25E2\r\n"
        "  Caption = 'It''s '#3652#3607#3618 +\r\n"
        "    ' more'#13#10\r\n"
        "  Font.Style = [fsBold, fsItalic]\r\n"
        "  Empty = []\r\n"
        "  Align = alClient\r\n"
        "  Lines.Strings = (\r\n"
        "    'a'\r\n"
        "    'b')\r\n"
        "  Data = {\r\n"
        "    0A0b\r\n"
        "    FF}\r\n"
        "  Params = <\r\n"
        "    item\r\n"
        "      Name = 'p'\r\n"
        "    end>\r\n"
        "  object Child: TLabel\n"  // a bare line feed is a line end too
        "  end\n"
        "end\n";
    const FormObject form = ParseFormText(text);

    EXPECT_EQ(form.kind, "object");
    EXPECT_EQ(form.name, "Form1");
    EXPECT_EQ(form.className, "TForm1");
    // The lower-case "left" finds the property Left, so lookup by name ignores case.
    EXPECT_EQ(form.FindProperty("left")->value.integer, -12);
    EXPECT_EQ(form.FindProperty("Color")->value.integer, 255);
    EXPECT_EQ(form.FindProperty("Ratio")->value.kind, FormValueKind::Float);
    EXPECT_EQ(form.FindProperty("Ratio")->value.real, 125.0);
    // The doubled quote becomes one quote, the three #codes become kThai and #13#10 become CR LF,
    // and the pieces joined by + form a single string.
    EXPECT_EQ(form.FindProperty("Caption")->value.text, "It's " + kThai + " more\r\n");
    EXPECT_EQ(form.FindProperty("Font.Style")->value.elements,
              (std::vector<std::string>{"fsBold", "fsItalic"}));
    EXPECT_TRUE(form.FindProperty("Empty")->value.elements.empty());
    EXPECT_EQ(form.FindProperty("Align")->value.kind, FormValueKind::Identifier);
    EXPECT_EQ(form.FindProperty("Align")->value.text, "alClient");
    const auto& lines = form.FindProperty("Lines.Strings")->value.values;
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].text, "b");
    // Hex digits may be upper or lower case and may run across line breaks: "0A0b" and "FF" give
    // three bytes.
    EXPECT_EQ(form.FindProperty("Data")->value.text, std::string("\x0A\x0B\xFF"));
    const auto& items = form.FindProperty("Params")->value.items;
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].properties[0].value.text, "p");
    ASSERT_EQ(form.children.size(), 1u);
    EXPECT_EQ(form.children[0].className, "TLabel");
    // An absent name gives nullptr rather than an error.
    EXPECT_EQ(form.FindProperty("Missing"), nullptr);
}

// Output uses CR LF line ends and two spaces per nesting level. Float(2) is written as 2.0 so that
// it reads back as a float, not an integer. Quotes are doubled and non-ASCII and control
// characters become #codes. Binary data goes 32 bytes (64 hex digits) to a line, so 33 bytes take
// two lines. An empty collection is "<>".
TEST(FormText, WritesThePlatformLayout) {
    FormObject form;
    form.name = "Set1";
    form.className = "TThing";
    form.properties = {
        {"Count", FormValue::Integer(3)},
        {"Ratio", FormValue::Float(2)},
        {"Caption", FormValue::String("a'b" + kThai + "\t")},
        {"Anchors", FormValue::Set({"akLeft", "akTop"})},
        {"Lines", FormValue::List({FormValue::String("x"), FormValue::Identifier("y")})},
        {"Blob", FormValue::Binary(std::string(33, '\x5A'))},
        {"None", FormValue::Collection({})},
        {"Items", FormValue::Collection({{{{"Name", FormValue::String("i")}}}})},
    };
    // A child with no name is written as "object TInner", without the "name:" part.
    FormObject unnamed;
    unnamed.className = "TInner";
    form.children.push_back(unnamed);

    EXPECT_EQ(WriteFormText(form),
              "object Set1: TThing\r\n"
              "  Count = 3\r\n"
              "  Ratio = 2.0\r\n"
              "  Caption = 'a''b'#3652#3607#3618#9\r\n"
              "  Anchors = [akLeft, akTop]\r\n"
              "  Lines = (\r\n"
              "    'x'\r\n"
              "    y)\r\n"
              "  Blob = {\r\n"
              "    5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A\r\n"
              "    5A}\r\n"
              "  None = <>\r\n"
              "  Items = <\r\n"
              "    item\r\n"
              "      Name = 'i'\r\n"
              "    end>\r\n"
              "  object TInner\r\n"
              "  end\r\n"
              "end\r\n");
}

// Each string is written, checked to be pure ASCII and read back unchanged. The set covers the
// empty string, quotes only, control characters, a character beyond the basic plane and an
// embedded NUL.
TEST(FormText, StringsSurviveTheRoundTrip) {
    const std::vector<std::string> texts = {
        "",
        "''''",
        "tab\there, cr\r\nlf",
        kThai,
        "emoji \xF0\x9F\x98\x80 beyond the basic plane",
        std::string(150, 'q') + kThai + std::string(70, '\''),  // split over several lines
        std::string("nul\0inside", 10),
    };
    for (const auto& text : texts) {
        FormObject form;
        form.className = "T";
        form.properties = {{"S", FormValue::String(text)}};
        const std::string written = WriteFormText(form);
        for (const char c : written) {
            ASSERT_LT(static_cast<unsigned char>(c), 0x80) << "the text form is ASCII";
        }
        // at(0) throws if no property was read, so a lost property fails the test instead of
        // reading past the end.
        EXPECT_EQ(ParseFormText(written).properties.at(0).value.text, text);
    }
}

// 130 characters split as 64 + 64 + 2; each piece is a quoted string ending in " +", and the
// continuation lines are indented two spaces deeper.
TEST(FormText, LongStringsAreJoinedLinesOfSixtyFourCharacters) {
    FormObject form;
    form.className = "T";
    form.properties = {{"S", FormValue::String(std::string(130, 'x'))}};
    const std::string x64(64, 'x');
    EXPECT_EQ(WriteFormText(form),
              "object T\r\n  S = '" + x64 + "' +\r\n    '" + x64 + "' +\r\n    'xx'\r\nend\r\n");
}

// Each float is written and read back, and must keep its kind and compare exactly equal, so the
// written digits must be enough to restore the same double.
TEST(FormText, FloatsKeepTheirValue) {
    for (const double value : {0.1, -3.0, 1e300, 2.5e-10, 123456789012345.0}) {
        FormObject form;
        form.className = "T";
        form.properties = {{"F", FormValue::Float(value)}};
        const FormValue read = ParseFormText(WriteFormText(form)).properties.at(0).value;
        EXPECT_EQ(read.kind, FormValueKind::Float) << value;
        EXPECT_EQ(read.real, value);
    }
    FormObject form;
    form.className = "T";
    form.properties = {{"F", FormValue::Float(1.0 / 0.0)}};
    // Infinity has no written form, so writing it throws.
    EXPECT_THROW(WriteFormText(form), FormTextError);
}

// Each case is malformed and must throw FormTextError specifically; the label is streamed into any
// failure message.
TEST(FormText, RefusesWhatIsNotOneComponent) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"plain text", "hello"},
        {"JSON", "{\"result\": 1}"},
        {"no class", "object"},
        {"no end", "object A: T\r\n  X = 1\r\n"},
        {"a word that only starts with object", "objects A: T end"},
        {"text after the end", "object A: T end end"},
        {"two components", "object A: T end object B: T end"},
        {"no value", "object A: T X = end"},
        {"unterminated string", "object A: T X = 'abc\r\n end"},
        {"a dangling plus", "object A: T X = 'a' + end"},
        {"an odd number of hex digits", "object A: T X = {ABC} end"},
        {"not hexadecimal", "object A: T X = {GG} end"},
        {"an unclosed binary", "object A: T X = {AB"},
        {"an unclosed list", "object A: T X = ('a'"},
        {"an unclosed set", "object A: T X = [a, end"},
        {"a collection without items", "object A: T X = <x> end"},
        {"a character code out of range", "object A: T X = #70000 end"},
        {"an integer out of range", "object A: T X = 99999999999999999999 end"},
    };
    for (const auto& [what, text] : cases) {
        EXPECT_THROW(ParseFormText(text), FormTextError) << what;
    }
}

// 100000 nested parentheses or 1000 nested objects must be refused with FormTextError, not
// followed into deep recursion.
TEST(FormText, DeepNestingIsRefusedNotFollowed) {
    const std::string lists = "object A: T X = " + std::string(100000, '(') + " end";
    EXPECT_THROW(ParseFormText(lists), FormTextError);
    std::string objects;
    for (int i = 0; i < 1000; ++i) {
        objects += "object A: T ";
    }
    EXPECT_THROW(ParseFormText(objects), FormTextError);
}

// Texts whose few characters each stand for a value, a property, an item or a component
// in memory, about as long as a gateway reply may be, are refused with an error when their
// tree would pass the bound, not built; a large binary value (a dataset's packet) is not.
TEST(FormText, ShapesThatExpandPastTheBoundAreRefused) {
    // Repeats piece after open until the text reaches one million characters, then appends close,
    // so each case is about a megabyte of tiny pieces.
    const auto repeated = [](const std::string& open, const std::string& piece,
                             const std::string& close) {
        std::string text = open;
        while (text.size() < 1'000'000) {
            text += piece;
        }
        return text + close;
    };
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty lists in a list", repeated("object A: T X = (", "()", ") end")},
        {"empty strings in a list", repeated("object A: T X = (", "'' ", ") end")},
        {"empty binaries in a list", repeated("object A: T X = (", "{}", ") end")},
        {"properties", repeated("object A: T ", "a=1", " end")},
        {"set elements", repeated("object A: T X = [a", ",a", "] end")},
        {"items of a property each", repeated("object A: T X = <", "item a=1 end ", "> end")},
        {"components", repeated("object A: T ", "object T end ", " end")},
    };
    // Each case must throw an error whose message mentions "in memory". A successful read adds a
    // failure, and other exception types escape and fail the test.
    for (const auto& [what, text] : cases) {
        try {
            ParseFormText(text);
            ADD_FAILURE() << what << " was read";
        } catch (const FormTextError& error) {
            EXPECT_NE(std::string(error.what()).find("in memory"), std::string::npos)
                << what << ": " << error.what();
        }
    }
    // Each 10-character piece (8 hex digits plus CR LF) holds 4 bytes, so about 100,000 pieces
    // give roughly 400,000 bytes, which must be read rather than refused.
    const FormObject data =
        ParseFormText(repeated("object A: T Data = {", "0A0B0C0D\r\n", "} end"));
    EXPECT_GT(data.properties.at(0).value.text.size(), 390'000u);
}

TEST(FormText, ErrorsNameTheLine) {
    try {
        ParseFormText("object A: T\r\n  X = 1\r\n  Y = ?\r\nend\r\n");
        FAIL() << "no error";
    } catch (const FormTextError& e) {
        // The '?' stands on the third line of the text, so line numbers in messages count from 1.
        EXPECT_NE(std::string(e.what()).find("line 3"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace mirun
