/*
 * Tests how version strings are read and compared. ParseVersion splits the text on dots and reads
 * each piece as a std::stoi-style int, letting std::stoi's own exceptions through. CompareVersions
 * compares the parsed numbers one position at a time, counting a missing position as 0. The last
 * test requires the built product version to parse into four parts and to compare equal to what
 * CurrentVersion returns.
 */
#include "update/version_check.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/current_version.h"

namespace {

TEST(ParseVersionTest, ReadsEachPieceAsAnInt) {
    const std::pair<std::string, std::vector<int>> cases[] = {
        {"1.0.3.2025060110", {1, 0, 3, 2025060110}},
        {"", {}},
        {"7", {7}},
        {"1.2.", {1, 2}},                   // a trailing dot adds no piece
        {"1.0.3\r\n", {1, 0, 3}},           // text after the digits is ignored
        {" 1.\t2.+3.-4", {1, 2, 3, -4}},    // leading white space and a sign
        {"1.0.2147483647", {1, 0, 2147483647}},
        {"-2147483648", {INT32_MIN}},
        {"0012.5beta", {12, 5}},
    };
    // The cases show that an empty text gives no pieces and that only the first number in each
    // piece counts.
    for (const auto& [text, expected] : cases) EXPECT_EQ(ParseVersion(text), expected) << text;
}

TEST(ParseVersionTest, FailsWithTheStandardDescriptions) {
    // Each text fails because some piece has no digit where reading starts: an empty piece between
    // or before dots, a letter, a bare sign, or only space. A trailing empty piece is allowed, as
    // "1.2." shows.
    for (const std::string text : {"<html><body>502 Bad Gateway</body></html>", "1..2", ".1", "1.x", "1.-", " "}) {
        try {
            ParseVersion(text);
            ADD_FAILURE() << "no error for " << text;
        } catch (const std::invalid_argument& error) {
            // The exact message is checked, so ParseVersion must pass on std::stoi's exception
            // rather than throw its own.
            EXPECT_STREQ(error.what(), "invalid stoi argument") << text;
        }
    }
    // These values lie one past the int range on each side (2147483648 and -2147483649), or far
    // beyond it.
    for (const std::string text : {"1.0.2147483648", "-2147483649", "99999999999999999999999"}) {
        try {
            ParseVersion(text);
            ADD_FAILURE() << "no error for " << text;
        } catch (const std::out_of_range& error) {
            EXPECT_STREQ(error.what(), "stoi argument out of range") << text;
        }
    }
}

TEST(CompareVersionsTest, ComparesPositionByPosition) {
    struct Case {
        std::string server;
        std::string current;
        int expected;
    };
    const Case cases[] = {
        {"1.0.2.2025050517", "1.0.2.2025050517", 0},
        {"1.0.3", "1.0.2.2025050517", 1},   // decided at the third position
        {"1.0.2", "1.0.2.2025050517", -1},  // a missing position counts as 0
        {"1.0.2", "1.0.2.0", 0},
        {"1.0.10", "1.0.9", 1},             // numbers, not text
        {"", "1.0.2.2025050517", -1},
        {"2", "1.99.99.2099123123", 1},
        {"1.0.2.2025050518", "1.0.2.2025050517", 1},
    };
    // The server version comes first. The result is 1 when it is newer, -1 when it is older and 0
    // when equal. "2" against "1.99.99.2099123123" is already decided at the first position.
    for (const Case& c : cases) EXPECT_EQ(CompareVersions(c.server, c.current), c.expected) << c.server;
}

TEST(ProductVersionTest, TheBuiltVersionCanBeCompared) {
    // Four parts, the last a ten-digit build stamp, each readable as a version number.
    const std::vector<int> parts = ParseVersion(KOVIXPC_PRODUCT_VERSION);
    ASSERT_EQ(parts.size(), 4u);
    // A ten-digit stamp such as 2025060110 still fits below the int limit of 2147483647.
    EXPECT_EQ(std::to_string(parts[3]).size(), 10u);
    GetProductVersion();
    EXPECT_EQ(CurrentVersion(), KOVIXPC_PRODUCT_VERSION);
    EXPECT_EQ(CompareVersions(CurrentVersion(), KOVIXPC_PRODUCT_VERSION), 0);
}

}  // namespace
