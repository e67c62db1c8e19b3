// PFX files: reading one for the portal, its summary, and the change of its
// password. The input is the password, a newline, then the file's bytes.
// Oracle: the base64 handed out decodes to the file exactly; a failed change
// leaves the file as it was; a successful one leaves a file that opens with
// the new password and shows the same certificate.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cert_fixtures.h"
#include "certificates/pfx_files.h"
#include "core/operation_result.h"
#include "infra/encodings.h"

namespace {

TempDir* folder = nullptr;

[[noreturn]] void Fail(const char* what, int code) {
    std::fprintf(stderr, "fuzz_pfx: %s (code %d)\n", what, code);
    std::abort();
}

bool SameSummary(const CertSummary& a, const CertSummary& b) {
    return a.notBefore == b.notBefore && a.notAfter == b.notAfter && a.serial == b.serial && a.cn == b.cn;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    folder = new TempDir;
    setenv("TZ", "CST-8", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    if (newline == std::string::npos) return 0;
    const std::string password = input.substr(0, newline);
    const std::vector<unsigned char> file(input.begin() + static_cast<std::ptrdiff_t>(newline) + 1, input.end());
    const std::string path = *folder / "u.pfx";
    fixtures::WriteBytes(path, file);

    const Result<std::string> b64 = ReadPfxFileBase64(path);
    if (b64.Ok()) {
        if (Base64Decode(b64.value).value != file) Fail("the base64 handed out is not the file", b64.outcome.code);
    } else if (!b64.value.empty()) {
        Fail("base64 handed out on failure", b64.outcome.code);
    }

    const Result<std::unique_ptr<CertSummary>> before = ReadPfxSummary(path, password);
    if (before.Ok() != (before.value != nullptr)) Fail("summary and code disagree", before.outcome.code);

    const std::string newPassword = password + "-new";
    const OperationResult change = ChangePfxPassword(path, password, newPassword, "");
    if (!change.Ok()) {
        if (fixtures::ReadBytes(path) != file) Fail("a failed change altered the file", change.code);
        return 0;
    }
    if (!before.value) Fail("the change succeeded where the summary failed", before.outcome.code);
    const Result<std::unique_ptr<CertSummary>> after = ReadPfxSummary(path, newPassword);
    if (!after.Ok() || !after.value || !SameSummary(*before.value, *after.value))
        Fail("the changed file does not open with the new password as the same certificate", after.outcome.code);
    return 0;
}
