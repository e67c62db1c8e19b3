// Base64: the lenient decoder of the page's PFX text and the encoder of the
// replies. Oracle: every byte block comes back from encoding and decoding, and
// what the decoder makes of any text survives a second round.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/operation_result.h"
#include "infra/encodings.h"

namespace {

void RequireRoundTrip(const std::vector<unsigned char>& bytes, const char* what) {
    const std::string text = Base64Encode(bytes);
    if (text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") !=
        std::string::npos) {
        std::fprintf(stderr, "fuzz_base64: %s: encoding left the alphabet\n", what);
        std::abort();
    }
    const Result<std::vector<unsigned char>> decoded = Base64Decode(text);
    if (decoded.value != bytes || (!bytes.empty() && !decoded.Ok())) {
        std::fprintf(stderr, "fuzz_base64: %s: bytes changed on the way through base64\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RequireRoundTrip(std::vector<unsigned char>(data, data + size), "input bytes");

    const Result<std::vector<unsigned char>> result =
        Base64Decode(std::string(reinterpret_cast<const char*>(data), size));
    const std::vector<unsigned char>& decoded = result.value;
    if (decoded.size() > size) std::abort();
    if (decoded.empty() != !result.Ok()) {
        std::fprintf(stderr, "fuzz_base64: the result code disagrees with the decoded length\n");
        std::abort();
    }
    RequireRoundTrip(decoded, "decoded text");
    return 0;
}
