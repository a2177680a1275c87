// How i3d files spell values: booleans of both kinds, single numbers, lists with empty pieces and
// maxima, masks with C prefixes, all independent of the C locale; and how File names resolve
// against the scene's folder.
#include "sceneio/I3DLoadState.h"
#include "sceneio/I3DValues.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

namespace talven::i3d {
namespace {

// trueOnly is true only for "true" in any letter case with nothing around it, while falseOnly is
// false only for "false" in any letter case. An absent value gives false for trueOnly and the
// passed default for falseOnly. Any other text, including empty, "1" or padded words, is false for
// the first and true for the second.
TEST(I3DValues, BooleansOfBothKinds) {
    struct Case {
        const char* value;  // null: absent
        bool trueOnly;
        bool falseOnlyAbsentTrue;
        bool falseOnlyAbsentFalse;
    };
    const Case cases[] = {
        {nullptr, false, true, false}, {"true", true, true, true},   {"TRUE", true, true, true},
        {"True", true, true, true},    {"false", false, false, false}, {"FaLsE", false, false, false},
        {"", false, true, true},       {"1", false, true, true},     {"yes", false, true, true},
        {" true", false, true, true},  {"false ", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(absent)");
        EXPECT_EQ(trueOnly(c.value), c.trueOnly);
        EXPECT_EQ(falseOnly(c.value, true), c.falseOnlyAbsentTrue);
        EXPECT_EQ(falseOnly(c.value, false), c.falseOnlyAbsentFalse);
    }
}

// Leading whitespace is skipped and reading stops at the first character that does not fit, so
// "7abc" reads 7. For integers "1e3" stops at "e" and reads 1. ".5" has no leading digit, so the
// integer keeps the default 99. Integers past the int range clamp to its limits, whereas the float
// reads 1e11.
TEST(I3DValues, SingleNumbersKeepTheDefaultWhenTheyHoldNone) {
    struct Case {
        const char* value;
        float asFloat;
        int asInt;
    };
    const Case cases[] = {
        {"0.5", 0.5f, 0},        {"  -2.25", -2.25f, -2}, {"+3", 3.0f, 3},       {"1e3", 1000.0f, 1},
        {"7abc", 7.0f, 7},       {"abc", 99.0f, 99},      {"", 99.0f, 99},       {".5", 0.5f, 99},
        {"-.5", -0.5f, 99},      {"\t4\n", 4.0f, 4},      {"99999999999", 1e11f, 2147483647},
        {"-99999999999", -1e11f, -2147483647 - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_FLOAT_EQ(readFloat(c.value, 99.0f), c.asFloat);
        EXPECT_EQ(readInt(c.value, 99), c.asInt);
    }
    // A null value keeps the default for every reader.
    EXPECT_FLOAT_EQ(readFloat(nullptr, 5.0f), 5.0f);
    EXPECT_EQ(readInt(nullptr, 5), 5);
    EXPECT_EQ(readUnsigned("42x", 7), 42u);
    EXPECT_EQ(readUnsigned("x42", 7), 7u);
    // readUnsigned clamps an overflow to the largest 32-bit value instead of wrapping.
    EXPECT_EQ(readUnsigned("99999999999", 7), 0xFFFFFFFFu);
}

// scanFloats returns how many numbers it stored, never more than the count asked for, and leaves
// the remaining outputs as they were.
TEST(I3DValues, ScanfStyleTriplesStopAtTheFirstNonNumber) {
    float v[3] = {9, 9, 9};
    EXPECT_EQ(scanFloats("1  2\t3 4", v, 3), 3);
    EXPECT_EQ(std::vector<float>(v, v + 3), (std::vector<float>{1, 2, 3}));
    float w[3] = {9, 9, 9};
    // Only 5 is read before "x", so w[1] and w[2] keep their 9s.
    EXPECT_EQ(scanFloats("5 x 6", w, 3), 1);
    EXPECT_EQ(std::vector<float>(w, w + 3), (std::vector<float>{5, 9, 9}));
    EXPECT_EQ(scanFloats(nullptr, w, 3), 0);
}

// readFloatList cuts at every single space, so doubled or trailing spaces make empty pieces. It
// returns the number of pieces used, up to the maximum.
TEST(I3DValues, ListsSplitAtEverySingleSpace) {
    struct Case {
        const char* value;
        int max;
        std::vector<float> expected;  // count and values
    };
    const Case cases[] = {
        {"1 2 3", 3, {1, 2, 3}},
        {"1  3", 4, {1, 0, 3}},             // an empty piece counts as 0
        {"1 2 ", 4, {1, 2, 0}},             // so does a trailing one
        {"", 4, {0}},                       // one empty piece
        {"1 2 3 4 5", 3, {1, 2, 3}},        // only the maximum is used
        {"0.25 x 7", 3, {0.25f, 0, 7}},     // a piece without a number is 0
        {"1.5e2 -4", 2, {150, -4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Eight zeroed slots are more than any maximum in the table, so no case can write past the
        // buffer.
        float out[8] = {};
        const int n = readFloatList(c.value, out, c.max);
        EXPECT_EQ(std::vector<float>(out, out + n), c.expected);
    }
    // A null string yields 0 without touching the output, so a null buffer is allowed.
    EXPECT_EQ(readFloatList(nullptr, nullptr, 3), 0);

    uint32_t indices[4] = {};
    // With a maximum of 4, the pieces 4, 5, empty and 7 are taken, and 8 and 9 are never read.
    EXPECT_EQ(readUnsignedList("4 5  7 8 9", indices, 4), 4);
    EXPECT_EQ(std::vector<uint32_t>(indices, indices + 4), (std::vector<uint32_t>{4, 5, 0, 7}));
    // A negative piece becomes 0 here, unlike readMask, which turns "-1" into all ones. The
    // overflowing piece clamps to 0xFFFFFFFF.
    EXPECT_EQ(readUnsignedList("-1 99999999999", indices, 4), 2);
    EXPECT_EQ(indices[0], 0u);
    EXPECT_EQ(indices[1], 0xFFFFFFFFu);
}

// readMask accepts "0x" and "0X" for hex and a leading 0 for octal. readDecimalMask reads base 10
// only, so "0x1F" stops at "x" and gives 0. Both turn "-1" and values past 32 bits into all ones.
// A value without any digits keeps the default 0xABCD.
TEST(I3DValues, MasksTakeCPrefixesExceptWhereOnlyDecimalIsRead) {
    struct Case {
        const char* value;
        uint32_t withPrefixes;
        uint32_t decimalOnly;
    };
    const Case cases[] = {
        {"12", 12, 12},
        {"0x1F", 0x1F, 0},
        {"0X10", 0x10, 0},
        {"010", 8, 10},
        {"0", 0, 0},
        {"-1", 0xFFFFFFFF, 0xFFFFFFFF},
        {"4294967296", 0xFFFFFFFF, 0xFFFFFFFF},
        {"  255", 255, 255},
        {"09", 0, 9},  // octal stops at the 9
        {"zz", 0xABCD, 0xABCD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(readMask(c.value, 0xABCD), c.withPrefixes);
        EXPECT_EQ(readDecimalMask(c.value, 0xABCD), c.decimalOnly);
    }
    EXPECT_EQ(readMask(nullptr, 0xFFFFFFFF), 0xFFFFFFFFu);
}

TEST(I3DValues, ALocaleWithDecimalCommasChangesNothing) {
    // The name is copied into a string because the pointer setlocale returns may be overwritten by
    // the next setlocale call.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    // Two spellings are tried because systems name the German UTF-8 locale differently. Without
    // either one, the test is skipped rather than failed.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && !std::setlocale(LC_ALL, "de_DE.utf8"))
        GTEST_SKIP() << "no German locale installed";
    float list[2] = {};
    float triple[3] = {};
    const float single = readFloat("0.5", 0.0f);
    const int n = readFloatList("0.25 1.75", list, 2);
    scanFloats("1.5 2.5 3.5", triple, 3);
    // The previous locale comes back before any EXPECT, so later tests in the same process run
    // under it even when a check here fails.
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_FLOAT_EQ(single, 0.5f);
    EXPECT_EQ(n, 2);
    EXPECT_FLOAT_EQ(list[0], 0.25f);
    EXPECT_FLOAT_EQ(list[1], 1.75f);
    EXPECT_FLOAT_EQ(triple[2], 3.5f);
}

// Each leading "../" drops one folder from the end of the scene folder, and extra ones past the
// start are dropped. A ".." after a real folder name stays as written. An absolute scene folder
// keeps its leading "/".
TEST(I3DValues, FileNamesResolveAgainstTheScenesFolder) {
    struct Case {
        const char* sceneDirectory;
        const char* fileName;
        const char* expected;
    };
    const Case cases[] = {
        {"data/scenes/", "tex/a.png", "data/scenes/tex/a.png"},
        {"data/scenes/", "../tex/a.png", "data/tex/a.png"},
        {"data/scenes/", "../../a.png", "a.png"},
        {"data/scenes/", "../../../../a.png", "a.png"},  // groups beyond the start are ignored
        {"", "a.png", "a.png"},                          // a scene in the data root: no "/" prefix
        {"", "../a.png", "a.png"},
        {"/abs/scenes/", "../a.png", "/abs/a.png"},
        {"/abs/", "../../a.png", "/a.png"},
        {"data/scenes/", "x/../a.png", "data/scenes/x/../a.png"},  // only leading groups count
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sceneDirectory) + " + " + c.fileName);
        EXPECT_EQ(resolveScenePath(c.sceneDirectory, c.fileName), c.expected);
    }
}

// static, dynamic and kinematic are checked in that order, and only the first one set counts.
// Collision and density are read only when one of them is set, so collision keeps its default of 1
// otherwise. A LOD group forces compound. The joint flag follows the falseOnly rule.
TEST(I3DValues, PhysicsAttributesFollowTheirPrecedence) {
    struct Case {
        std::vector<const char*> attributes;  // name, value, ...
        bool lodGroup;
        const char* expected;  // static dynamic kinematic compound compoundChild collision trigger density joint
    };
    const Case cases[] = {
        {{}, false, "0 0 0 0 0 1 0 - 0"},
        {{"static", "TRUE", "dynamic", "true", "kinematic", "true"}, false, "1 0 0 0 0 1 0 - 0"},
        {{"dynamic", "", "kinematic", "true"}, false, "0 1 0 0 0 1 0 - 0"},  // any value but "false"
        {{"dynamic", "false", "kinematic", "1", "density", "2.5"}, false, "0 0 1 0 0 1 0 2.5 0"},
        {{"compound", "false", "compoundChild", "true", "collision", "false", "trigger", "x"}, false,
         "0 0 0 0 1 0 1 - 0"},
        {{"compoundChild", "true"}, true, "0 0 0 1 0 1 0 - 0"},  // a LOD group is always a compound
        {{"collision", "false", "density", "3"}, false, "0 0 0 0 0 1 0 - 0"},  // no object: not read
        {{"joint", "yes", "rotMinX", "-10", "transMaxZ", "2"}, false, "0 0 0 0 0 1 0 - 1"},
        {{"joint", "false", "rotMinX", "-10"}, false, "0 0 0 0 0 1 0 - 0"},
    };
    for (const Case& c : cases) {
        std::vector<const char*> attributes = c.attributes;
        // readPhysics takes name and value pairs ending in a null pointer, so the copy gets the
        // terminator added.
        attributes.push_back(nullptr);
        const PhysicsRecord p = readPhysics(attributes.data(), c.lodGroup, true);
        std::string actual;
        for (bool flag : {p.isStatic, p.isDynamic, p.isKinematic, p.compound, p.compoundChild, p.collision, p.trigger})
            actual += flag ? "1 " : "0 ";
        // Keeps three characters of to_string, so 2.5 shows as "2.5" from "2.500000".
        actual += p.hasDensity ? std::to_string(p.density).substr(0, 3) : "-";
        actual += p.joint ? " 1" : " 0";
        // The attribute count is printed on failure so the failing case can be told apart.
        EXPECT_EQ(actual, c.expected) << c.attributes.size();
    }
    const char* joint[] = {"joint", "", "rotMinX", "-10", "transMaxZ", "2", "breakableJoint", "true",
                           "jointBreakForce", "100", nullptr};
    const PhysicsRecord p = readPhysics(joint, false, true);
    // rotMinX sets only the lower limit of axis 0; the upper limit of the same axis stays unset.
    EXPECT_TRUE(p.rotMinLimited[0]);
    EXPECT_FALSE(p.rotMaxLimited[0]);
    EXPECT_FLOAT_EQ(p.rotMin[0], -10.0f);
    EXPECT_TRUE(p.transMaxLimited[2]);
    EXPECT_FLOAT_EQ(p.transMax[2], 2.0f);
    EXPECT_TRUE(p.breakableJoint);
    EXPECT_TRUE(p.hasJointBreakForce);
    // The third argument false turns joint reading off even when the joint attributes are present.
    EXPECT_FALSE(readPhysics(joint, false, false).joint);  // Shape elements take no joint attributes
}

} // namespace
} // namespace talven::i3d
