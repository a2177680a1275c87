#include "base/StringUtil.h"
#include "base/XMLConfigFile.h"
#include "file/File.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

using namespace talven;

namespace {

struct DecimalCase {
    const char* text;
    float value;
    int consumed;  // characters the reader takes, blanks included
};

std::ostream& operator<<(std::ostream& os, const DecimalCase& c) {
    return os << '"' << c.text << "\" -> " << c.value << " after " << c.consumed;
}

class ReadDecimalTest : public ::testing::TestWithParam<DecimalCase> {};

TEST_P(ReadDecimalTest, ReadsValueAndStopsAfterTheNumber) {
    const DecimalCase& c = GetParam();
    float value = 12345.0f;
    const char* end = readDecimal(c.text, &value);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end - c.text, c.consumed);
    EXPECT_FLOAT_EQ(value, c.value);
    EXPECT_FLOAT_EQ(parseDecimal(c.text), c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ReadDecimalTest,
    ::testing::Values(
        // Blanks, sign, fraction and exponent together; the 'x' ends the number.
        DecimalCase{"  -1.5e2x", -150.0f, 8},
        DecimalCase{"42", 42.0f, 2},
        DecimalCase{"0.5", 0.5f, 3},
        DecimalCase{"3.14159", 3.14159f, 7},
        DecimalCase{"-0.25", -0.25f, 5},
        DecimalCase{".5", 0.5f, 2},
        DecimalCase{"7.", 7.0f, 2},
        DecimalCase{"1.5.5", 1.5f, 3},
        DecimalCase{"2e3", 2000.0f, 3},
        DecimalCase{"2e+3", 2000.0f, 4},
        DecimalCase{"25e-2", 0.25f, 5},
        DecimalCase{"-1.5e-1 ", -0.15f, 7},
        DecimalCase{"1e0", 1.0f, 3},
        DecimalCase{"0.001", 0.001f, 5},
        DecimalCase{"123456789", 123456789.0f, 9},
        // Only ' ' counts as a blank; a tab or line break ends the (empty) number.
        DecimalCase{"\t5", 0.0f, 0},
        DecimalCase{"\n5", 0.0f, 0},
        // A leading '+', an upper-case 'E' and hexadecimal forms are not part of the syntax.
        DecimalCase{"+2", 0.0f, 0},
        DecimalCase{"1E3", 1.0f, 1},
        DecimalCase{"0x10", 0.0f, 1},
        DecimalCase{"1,5", 1.0f, 1},
        // Nothing readable.
        DecimalCase{"", 0.0f, 0},
        DecimalCase{"abc", 0.0f, 0},
        DecimalCase{"nan", 0.0f, 0},
        DecimalCase{"inf", 0.0f, 0}));

TEST(ReadDecimal, NullTextReadsZero) {
    float value = 3.0f;
    EXPECT_EQ(readDecimal(nullptr, &value), nullptr);
    EXPECT_EQ(value, 0.0f);
    EXPECT_EQ(parseDecimal(nullptr), 0.0f);
}

TEST(ReadDecimal, ExponentBeyondFloatRangeSaturates) {
    EXPECT_EQ(parseDecimal("1e50"), std::numeric_limits<float>::infinity());
    EXPECT_EQ(parseDecimal("1e-50"), 0.0f);
    EXPECT_TRUE(std::isinf(parseDecimal("1e99999999999")));
    // Zero stays zero however large the exponent, even past the range of a double.
    const char* text = "0e400";
    float value = 1.0f;
    EXPECT_EQ(readDecimal(text, &value), text + 5);
    EXPECT_EQ(value, 0.0f);
    EXPECT_EQ(parseDecimal("0.0e99999"), 0.0f);
    EXPECT_EQ(parseDecimal("-0e400"), 0.0f);
}

TEST(ParseInt, FollowsAtoi) {
    struct Case {
        const char* text;
        int value;
    };
    const Case cases[] = {{"42", 42},   {"-7", -7},   {"+5", 5},  {"  12abc", 12}, {"abc", 0},
                          {"", 0},      {"0x10", 0},  {"3.9", 3}, {"\t8", 8},      {nullptr, 0}};
    for (const Case& c : cases) EXPECT_EQ(parseInt(c.text), c.value) << (c.text ? c.text : "(null)");
}

TEST(EqualsIgnoreCase, ComparesAsciiLettersOnly) {
    EXPECT_TRUE(equalsIgnoreCase("Game", "gAME"));
    EXPECT_TRUE(equalsIgnoreCase("", ""));
    EXPECT_FALSE(equalsIgnoreCase("game", "games"));
    EXPECT_FALSE(equalsIgnoreCase("game", "gamf"));
    EXPECT_FALSE(equalsIgnoreCase(nullptr, "game"));
    EXPECT_FALSE(equalsIgnoreCase("game", nullptr));
    EXPECT_FALSE(equalsIgnoreCase(static_cast<const char*>(nullptr), nullptr));
    EXPECT_TRUE(isTrueText("TrUe"));
    EXPECT_FALSE(isTrueText("true "));
    EXPECT_FALSE(isTrueText("1"));
    EXPECT_FALSE(isTrueText(nullptr));
}

TEST(FormatFloat, UsesShortestDefaultForm) {
    EXPECT_EQ(formatFloat(1.0f), "1");
    EXPECT_EQ(formatFloat(0.75f), "0.75");
    EXPECT_EQ(formatFloat(-1.5f), "-1.5");
    EXPECT_EQ(formatFloat(1000000.0f), "1e+06");
}

// Switches the C locale to German number formatting for one test and always puts "C" back.
class GermanNumericLocale {
public:
    GermanNumericLocale() { active_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr; }
    ~GermanNumericLocale() { std::setlocale(LC_ALL, "C"); }
    bool active() const { return active_; }

private:
    bool active_ = false;
};

TEST(DecimalLocale, ReaderAndConfigFloatsIgnoreLcNumeric) {
    GermanNumericLocale locale;
    if (!locale.active()) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    // Make sure the locale really writes a decimal comma, or the test proves nothing.
    char probe[32];
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    ASSERT_STREQ(probe, "0,5");

    float value = 0.0f;
    const char* text = "0.5;";
    EXPECT_EQ(readDecimal(text, &value), text + 3);
    EXPECT_EQ(value, 0.5f);
    EXPECT_FLOAT_EQ(parseDecimal("-1.25e1"), -12.5f);
    EXPECT_EQ(formatFloat(0.75f), "0.75");

    test::TempDir dir;
    test::writeFile(dir / "conf.xml", "<game><gamma>0.5</gamma><scale>1</scale></game>");
    FileSystem::instance().addLoader(std::make_unique<NativeFileLoader>(dir.path() + "/", 10));
    {
        XMLConfigFile config("conf.xml", "ConfigFile", false);
        ASSERT_TRUE(config.isLoaded());
        float gamma = 0.0f;
        EXPECT_TRUE(config.getFloat("game.gamma", &gamma));
        EXPECT_EQ(gamma, 0.5f);
        config.setFloat("game.scale", 0.1f);
        EXPECT_STREQ(config.getString("game.scale"), "0.100000");
        float scale = 0.0f;
        EXPECT_TRUE(config.getFloat("game.scale", &scale));
        EXPECT_FLOAT_EQ(scale, 0.1f);
    }
    FileSystem::instance().clear();
}

} // namespace
