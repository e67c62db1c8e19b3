// Version parsing and comparison of the portal's published version with ours.
// The input is two version texts separated by the first newline. Oracle: the
// only failures are the two documented exceptions; a parsed version written
// back as text parses to the same numbers; comparison is reflexive and
// antisymmetric.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "update/version_check.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_version: %s\n", what);
    std::abort();
}

std::optional<std::vector<int>> Parse(const std::string& text) {
    try {
        return ParseVersion(text);
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    }
    return std::nullopt;
}

std::string Join(const std::vector<int>& numbers) {
    std::string text;
    for (const int number : numbers) text += (text.empty() ? "" : ".") + std::to_string(number);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    const std::string a = input.substr(0, newline);
    const std::string b = newline == std::string::npos ? std::string() : input.substr(newline + 1);

    const std::optional<std::vector<int>> parsedA = Parse(a);
    const std::optional<std::vector<int>> parsedB = Parse(b);
    if (parsedA && Parse(Join(*parsedA)) != parsedA) Fail("a parsed version does not survive being written back");
    if (!parsedA || !parsedB) return 0;

    const int ab = CompareVersions(a, b);
    if (ab < -1 || ab > 1) Fail("comparison out of {-1, 0, 1}");
    if (CompareVersions(b, a) != -ab) Fail("comparison is not antisymmetric");
    if (CompareVersions(a, a) != 0) Fail("a version differs from itself");
    return 0;
}
