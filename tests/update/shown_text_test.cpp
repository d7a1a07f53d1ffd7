/*
 * Checks that ShownSafely turns control characters and text-direction characters into visible
 * escapes, while every other byte passes through unchanged, including plain non-ASCII letters.
 * Each case pairs raw text with its expected shown form and is named for the kind of character it
 * covers.
 */
#include "update/shown_text.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct ShownCase {
    const char* name;
    std::string text;
    std::string shown;
    // Prints only the case name, so a failure never echoes the bytes under test into the terminal.
    friend void PrintTo(const ShownCase& c, std::ostream* out) { *out << c.name; }
};

class ShownSafelyTest : public ::testing::TestWithParam<ShownCase> {};

TEST_P(ShownSafelyTest, EscapesWhatWouldMoveOrTurnTheText) {
    EXPECT_EQ(ShownSafely(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ShownSafelyTest,
    ::testing::Values(ShownCase{"Plain", "Größe 2.15.img", "Größe 2.15.img"},
                      ShownCase{"LineEndsAndTab", "a\nb\r\tc", "a\\nb\\r\\tc"},
                      ShownCase{"EscapeAndDelete", "\x1b[2J\x7f", "\\x1b[2J\\x7f"},
                      ShownCase{"C1Control", "x\xc2\x9by", "x\\u009by"},
                      ShownCase{"RightToLeftOverride",
                                "gnp.\xe2\x80\xae"
                                "exe",
                                "gnp.\\u202eexe"},
                      ShownCase{"FirstEmbedding", "\xe2\x80\xaa", "\\u202a"},
                      ShownCase{"PopDirectionalFormatting", "a\xe2\x80\xac", "a\\u202c"},
                      ShownCase{"FirstIsolate", "\xe2\x81\xa6x", "\\u2066x"},
                      ShownCase{"PopDirectionalIsolate", "\xe2\x81\xa9", "\\u2069"},
                      // Their neighbours stay as they are.
                      ShownCase{"LeftToRightMarkKept", "\xe2\x80\x8e", "\xe2\x80\x8e"},
                      ShownCase{"NarrowNoBreakSpaceKept", "\xe2\x80\xaf", "\xe2\x80\xaf"},
                      ShownCase{"CodePointBeforeTheIsolatesKept", "\xe2\x81\xa5", "\xe2\x81\xa5"},
                      ShownCase{"InhibitSymmetricSwappingKept", "\xe2\x81\xaa", "\xe2\x81\xaa"},
                      ShownCase{"EnDashKept",
                                "1\xe2\x80\x93"
                                "2",
                                "1\xe2\x80\x93"
                                "2"},
                      // A control's first bytes at the text's end are no control.
                      ShownCase{"CutShort", "a\xe2\x80", "a\xe2\x80"}),
    [](const ::testing::TestParamInfo<ShownCase>& info) { return std::string(info.param.name); });

}  // namespace
