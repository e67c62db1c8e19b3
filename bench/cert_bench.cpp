// What the certificate services add to OpenSSL's own work on a PFX file, and
// how choosing a certificate from the personal store grows with its size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>

#include "cert_fixtures.h"
#include "certificates/cert_compare.h"
#include "certificates/pfx_files.h"
#include "certificates/store_lookup.h"
#include "core/operation_result.h"
#include "infra/file_helpers.h"
#include "infra/openssl_support.h"
#include "infra/safe_write.h"
#include "store/key_sealing.h"
#include "store/store_entry.h"

namespace {

using fixtures::PfxStyle;

// One PFX file of each style in a temporary HOME for the whole run.
struct PfxFiles {
    fixtures::TempHome home;
    std::string modern = home.Path("modern.pfx");
    std::string legacy = home.Path("legacy.pfx");
    std::string fingerprint = fixtures::StandardCerts().user.Fingerprint();
    PfxFiles() {
        const auto& set = fixtures::StandardCerts();
        fixtures::WriteBytes(modern, fixtures::MakePfx(set.user, "pass", {&set.intermediate}, PfxStyle::Modern));
        fixtures::WriteBytes(legacy, fixtures::MakePfx(set.user, "pass", {&set.intermediate}, PfxStyle::Legacy));
    }
    const std::string& Path(const benchmark::State& state) const { return state.range(0) == 0 ? modern : legacy; }
};

PfxFiles& Files() {
    static PfxFiles files;
    return files;
}

void BM_BarePkcs12Parse(benchmark::State& state) {
    const std::string& path = Files().Path(state);
    for (auto _ : state) {
        std::vector<unsigned char> bytes;
        ReadWholeFile(path, bytes);
        Pkcs12Ptr p12 = DecodePkcs12(bytes);
        EVP_PKEY* key = nullptr;
        X509* cert = nullptr;
        STACK_OF(X509)* extra = nullptr;
        benchmark::DoNotOptimize(PKCS12_parse(p12.get(), "pass", &key, &cert, &extra));
        EVP_PKEY_free(key);
        X509_free(cert);
        sk_X509_pop_free(extra, X509_free);
    }
}

void BM_ReadPfxSummary(benchmark::State& state) {
    const std::string& path = Files().Path(state);
    for (auto _ : state) {
        OperationResult result;
        std::unique_ptr<CertSummary> summary;
        ReadPfxSummary(result, summary, path, "pass");
        if (!result.Ok()) state.SkipWithError("ReadPfxSummary failed");
        benchmark::DoNotOptimize(summary);
    }
}

void BM_ComparePfxFingerprint(benchmark::State& state) {
    const std::string& path = Files().Path(state);
    for (auto _ : state) {
        OperationResult result;
        if (!ComparePfxFingerprint(result, path, "pass", Files().fingerprint)) state.SkipWithError("no match");
    }
}

// A store whose MY holds `count` valid certificates named "Bench N"; entry
// files are written directly so that setting up 1,000 stays quick.
struct BenchStore {
    fixtures::TempHome home;
    explicit BenchStore(int count) {
        const auto key = fixtures::MakeKey();
        const WipedBytes masterKey = NewMasterKey();  // listing never unseals: any key does
        std::unique_ptr<CertStore> my = OpenCertStore("MY");  // creates the folders
        for (int i = 1; i <= count; ++i) {
            fixtures::CertOptions options;
            options.subject = {{"C", "TW"}, {"O", "Bench"}, {"CN", "Bench " + std::to_string(i)}};
            options.serialHex = std::to_string(10000 + i);
            options.notBeforeOffset = -86400L * (1 + i % 300);
            options.key = key;
            const fixtures::TestCert cert = fixtures::MakeCert(options, &fixtures::StandardCerts().intermediate);
            StoreEntry entry;
            entry.certDer = cert.Der();
            entry.sealedKey = SealPrivateKey(masterKey, PrivateKeyDer(cert.Key()), entry.certDer);
            entry.key = KeyState::Exportable;
            const std::string text = EncodeStoreEntry(entry);
            char name[32];
            std::snprintf(name, sizeof name, "/MY/%08d.cert", i);
            ReplaceFileAtomically(home.StoreDir() + name, reinterpret_cast<const unsigned char*>(text.data()),
                                  text.size(), 0600);
        }
    }
};

void BM_SelectAndSummary(benchmark::State& state) {
    static std::map<int, std::unique_ptr<BenchStore>> stores;
    const int count = static_cast<int>(state.range(0));
    stores.clear();  // one temporary HOME at a time
    stores[count] = std::make_unique<BenchStore>(count);
    for (auto _ : state) {
        OperationResult result;
        std::unique_ptr<CertSummary> summary;
        GetStoreCertSummary(result, summary, "S_CN=Bench,I_O=Kovix Test CA");
        if (!result.Ok()) state.SkipWithError("no certificate chosen");
        benchmark::DoNotOptimize(summary);
    }
    state.SetComplexityN(count);
    stores.clear();
}

// The store's share of the above: reading the entry files of MY.
void BM_EnumerateMy(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    BenchStore store(count);
    for (auto _ : state) {
        benchmark::DoNotOptimize(OpenCertStore("MY")->Enumerate());
    }
    state.SetComplexityN(count);
}

// OpenSSL's own share of one record: decoding one certificate.
void BM_DecodeCertificate(benchmark::State& state) {
    const std::vector<unsigned char> der = fixtures::StandardCerts().user.Der();
    for (auto _ : state) {
        benchmark::DoNotOptimize(DecodeCertificate(der.data(), der.size()));
    }
}

}  // namespace

// Argument 0: modern PFX (AES-256, PBKDF2), 1: Windows-style legacy PFX.
// A store key's share of an export: opening the sealed key (AES-256-GCM)
// and reading its PKCS #8, against reading the PKCS #8 alone.
void BM_OpenSealedKey(benchmark::State& state) {
    const fixtures::TestCert& user = fixtures::StandardCerts().user;
    const WipedBytes master = NewMasterKey();
    const std::vector<unsigned char> certDer = user.Der();
    const WipedBytes plain = PrivateKeyDer(user.Key());
    const std::vector<unsigned char> sealed = SealPrivateKey(master, plain, certDer);
    for (auto _ : state) {
        WipedBytes keyDer;
        if (state.range(0) == 1 && !OpenSealedKey(master, sealed, certDer, keyDer)) state.SkipWithError("no key");
        benchmark::DoNotOptimize(PrivateKeyFromDer(state.range(0) == 1 ? keyDer : plain));
    }
}

// One export of a key through the store, its master key in the key file
// (no Secret Service in this program).
void BM_ExportThroughStore(benchmark::State& state) {
    fixtures::TempHome home;
    const fixtures::TestCert& user = fixtures::StandardCerts().user;
    std::unique_ptr<CertStore> my = OpenCertStore("MY");
    my->AddNewer(user.X(), user.Key(), true, false);
    for (auto _ : state) {
        std::vector<unsigned char> der;
        if (OpenCertStore("MY")->ExportPkcs12(user.Sha1Hex(), u"x", der) != ExportOutcome::Ok) {
            state.SkipWithError("export failed");
        }
    }
}

BENCHMARK(BM_BarePkcs12Parse)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadPfxSummary)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ComparePfxFingerprint)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SelectAndSummary)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Complexity();

BENCHMARK(BM_EnumerateMy)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Complexity();

BENCHMARK(BM_DecodeCertificate)->Unit(benchmark::kMicrosecond);
// Arg 0: plain PKCS #8 (as before keys were sealed); 1: sealed.
BENCHMARK(BM_OpenSealedKey)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExportThroughStore)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
