/*
 * Checks IsThaiCodePage against the POSIX locale variables. The first of LC_ALL, LC_CTYPE and LANG
 * that is set and not empty decides. It counts as Thai only when its language part is exactly th,
 * whatever territory, codeset or modifier follows. Each case sets or unsets all three variables,
 * and the fixture restores the process's own values afterwards.
 */
#include "station/startup/ThaiCodePage.h"

#include <cstdlib>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace mirun {
namespace {

struct LocaleCase {
    const char* name;
    // Each of the three may be null, meaning the variable is unset.
    const char* lcAll;  // nullptr: unset
    const char* lcCtype;
    const char* lang;
    bool thai;
};

// Names the case in test output.
void PrintTo(const LocaleCase& c, std::ostream* out) {
    *out << c.name;
}

void SetOrUnset(const char* name, const char* value) {
    if (value == nullptr) {
        ::unsetenv(name);
    } else {
        ::setenv(name, value, 1);
    }
}

constexpr const char* localeVariables[] = {"LC_ALL", "LC_CTYPE", "LANG"};

// Puts the process's locale variables back as they were.
class ThaiCodePageTest : public testing::TestWithParam<LocaleCase> {
protected:
    void SetUp() override {
        for (std::size_t i = 0; i < std::size(localeVariables); ++i) {
            // Only set variables are saved; an empty optional means unset, and TearDown unsets it
            // again.
            if (const char* value = std::getenv(localeVariables[i])) {
                saved_[i] = value;
            }
        }
    }
    void TearDown() override {
        for (std::size_t i = 0; i < std::size(localeVariables); ++i) {
            // Restores all three variables, including ones a case unset or emptied.
            SetOrUnset(localeVariables[i], saved_[i] ? saved_[i]->c_str() : nullptr);
        }
    }

private:
    // One slot per entry of localeVariables, at the same index.
    std::optional<std::string> saved_[std::size(localeVariables)];
};

TEST_P(ThaiCodePageTest, FirstSetLocaleVariableDecides) {
    const auto& c = GetParam();
    // All three are written in every case, so nothing leaks in from the surrounding environment.
    SetOrUnset("LC_ALL", c.lcAll);
    SetOrUnset("LC_CTYPE", c.lcCtype);
    SetOrUnset("LANG", c.lang);
    EXPECT_EQ(IsThaiCodePage(), c.thai);
}

// thx_TH is not Thai, because the language must be th followed by the end, an underscore or a dot.
// C and C.UTF-8 are not Thai either.
INSTANTIATE_TEST_SUITE_P(
    Environments, ThaiCodePageTest,
    testing::Values(LocaleCase{"ThaiUtf8", nullptr, nullptr, "th_TH.UTF-8", true},
                    LocaleCase{"ThaiLanguageOnly", nullptr, nullptr, "th", true},
                    LocaleCase{"ThaiTerritory", nullptr, nullptr, "th_TH", true},
                    LocaleCase{"ThaiTis620WithModifier", nullptr, nullptr, "th_TH.TIS-620@x", true},
                    LocaleCase{"ThaiCodesetOnly", nullptr, nullptr, "th.UTF-8", true},
                    LocaleCase{"C", nullptr, nullptr, "C", false},
                    LocaleCase{"CUtf8", nullptr, nullptr, "C.UTF-8", false},
                    LocaleCase{"EnglishUs", nullptr, nullptr, "en_US.UTF-8", false},
                    LocaleCase{"OtherLanguageStartingWithTh", nullptr, nullptr, "thx_TH", false},
                    LocaleCase{"NothingSet", nullptr, nullptr, nullptr, false},
                    LocaleCase{"LangEmpty", nullptr, nullptr, "", false},
                    // Empty variables are passed over.
                    LocaleCase{"EmptyVariablesPassedOver", "", "", "th_TH.UTF-8", true},
                    // LC_ALL before LC_CTYPE before LANG.
                    LocaleCase{"LcAllBeforeLang", "C", nullptr, "th_TH.UTF-8", false},
                    LocaleCase{"LcAllBeforeLcCtype", "th_TH.UTF-8", "C", "C", true},
                    LocaleCase{"LcCtypeBeforeLang", nullptr, "th_TH.UTF-8", "en_US.UTF-8", true},
                    LocaleCase{"LcCtypeNotThai", nullptr, "en_US.UTF-8", "th_TH.UTF-8", false}),
    [](const testing::TestParamInfo<LocaleCase>& info) { return info.param.name; });

}  // namespace
}  // namespace mirun
