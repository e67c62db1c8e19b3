// What the certificate services add to OpenSSL's own work on a PFX file, and
// how choosing a certificate from the personal store grows with its size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>

#include "bridge/dispatcher.h"
#include "cert_fixtures.h"
#include "certificates/store_access.h"
#include "fake_ui.h"
#include "fake_web_view.h"
#include "figures.h"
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
        Result<std::unique_ptr<CertSummary>> summary = ReadPfxSummary(path, "pass");
        if (!summary.Ok()) state.SkipWithError("ReadPfxSummary failed");
        benchmark::DoNotOptimize(summary);
    }
}

void BM_ComparePfxFingerprint(benchmark::State& state) {
    const std::string& path = Files().Path(state);
    for (auto _ : state) {
        if (!ComparePfxFingerprint(path, "pass", Files().fingerprint).value) state.SkipWithError("no match");
    }
}

// The personal certificates of the store benchmarks: `count` valid
// certificates named "Bench N", made once for the whole run.
const std::vector<fixtures::TestCert>& BenchCertificates(std::size_t count) {
    static std::vector<fixtures::TestCert> certificates;
    if (certificates.size() < count) {
        const std::shared_ptr<EVP_PKEY> key = fixtures::MakeKey();
        for (std::size_t i = certificates.size() + 1; i <= count; ++i) {
            fixtures::CertOptions options;
            options.subject = {{"C", "TW"}, {"O", "Bench"}, {"CN", "Bench " + std::to_string(i)}};
            options.serialHex = std::to_string(10000 + i);
            options.notBeforeOffset = -86400L * static_cast<long>(1 + i % 300);
            options.key = key;
            certificates.push_back(fixtures::MakeCert(options, &fixtures::StandardCerts().intermediate));
        }
    }
    return certificates;
}

// A store whose MY holds `count` of them, with exportable keys or without
// keys; entry files are written directly so that setting up 10,000 stays
// quick.
struct BenchStore {
    fixtures::TempHome home;
    explicit BenchStore(std::size_t count, bool withKeys = true) {
        const auto& certificates = BenchCertificates(count);
        const WipedBytes masterKey = NewMasterKey();  // listing never unseals: any key does
        const WipedBytes keyDer = PrivateKeyDer(certificates.empty() ? nullptr : certificates[0].Key());
        std::unique_ptr<CertStore> my = OpenCertStore("MY");  // creates the folders
        for (std::size_t i = 0; i < count; ++i) {
            StoreEntry entry;
            entry.certDer = certificates[i].Der();
            if (withKeys) {
                entry.sealedKey = SealPrivateKey(masterKey, keyDer, entry.certDer);
                entry.key = KeyState::Exportable;
            }
            char name[32];
            std::snprintf(name, sizeof name, "/MY/%08zu.cert", i + 1);
            WriteFile(home.StoreDir() + name, EncodeStoreEntry(entry));
        }
    }
};

// Selection and summary of GetIECertInfo over a MY of `count` certificates.
void BM_SelectAndSummary(benchmark::State& state) {
    const BenchStore store(static_cast<std::size_t>(state.range(0)));
    {
        // The first call after the entries were written without the store
        // makes its index; the figure is every later call.
        GetStoreCertSummary(HomeStores(), "S_CN=Bench,I_O=Kovix Test CA");
    }
    for (auto _ : state) {
        Result<std::unique_ptr<CertSummary>> summary = GetStoreCertSummary(HomeStores(), "S_CN=Bench,I_O=Kovix Test CA");
        if (!summary.Ok()) state.SkipWithError("no certificate chosen");
        benchmark::DoNotOptimize(summary);
    }
}

// Its floor: libcrypto decoding each of those certificates once.
void BM_DecodeAll(benchmark::State& state) {
    std::vector<std::vector<unsigned char>> ders;
    for (const auto& certificate : BenchCertificates(static_cast<std::size_t>(state.range(0)))) {
        if (ders.size() == static_cast<std::size_t>(state.range(0))) break;
        ders.push_back(certificate.Der());
    }
    for (auto _ : state) {
        for (const auto& der : ders) benchmark::DoNotOptimize(DecodeCertificate(der.data(), der.size()));
    }
}

// The store's share of the selection: reading the entry files of MY.
void BM_EnumerateMy(benchmark::State& state) {
    const BenchStore store(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(OpenCertStore("MY")->Enumerate());
    }
}

// Importing a PFX (the user's certificate with its key) into a store that
// already holds `count` certificates without keys; it is removed again
// outside the timing.
void BM_ImportIntoStore(benchmark::State& state) {
    const BenchStore store(static_cast<std::size_t>(state.range(0)), false);
    const fixtures::TestCert& user = fixtures::StandardCerts().user;
    const std::vector<unsigned char> pfx = fixtures::MakePfx(user, "pass", {}, PfxStyle::Modern);
    for (auto _ : state) {
        if (!ImportPfxToStore(HomeStores(), pfx.data(), pfx.size(), u"pass").Ok()) state.SkipWithError("import failed");
        state.PauseTiming();
        OpenCertStore("MY")->Remove(user.Sha1Hex());
        state.ResumeTiming();
    }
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

// The bridge's store methods with one certificate (and its key) in MY, their
// log lines included.
void BM_StoreMethod(benchmark::State& state, const std::string& method) {
    ScriptedBridge bridge;  // its log file in its temporary HOME
    const fixtures::TestCert& user = fixtures::StandardCerts().user;
    fixtures::AddPfxToUserStore(fixtures::MakePfx(user, "pass"), "pass");
    nlohmann::json request = {{"method", method}, {"certFilter", "S_CN=Test User"}};
    if (method == "CompareIECert") {
        request.update({{"certHash", user.Fingerprint()}, {"certSerial", "1A2B"}, {"mima", "x"}});
    } else if (method == "QueryIECert") {
        request["mima"] = "x";
    } else {
        request.update({{"userPath", bridge.home.Path("exported.pfx")}, {"pfxMima", "x"}});
    }
    const std::string text = request.dump();
    for (auto _ : state) {
        DispatchWebMessage(bridge.context, text, bridge.view.Sink());
        if (bridge.view.LastReply().value("errorCode", "") != "0") state.SkipWithError("method failed");
        bridge.view.replies.clear();
    }
}

// Their floor: one PKCS #12 of the certificate and its key with OpenSSL's
// defaults, as DER.
void BM_Pkcs12Build(benchmark::State& state) {
    const fixtures::TestCert& user = fixtures::StandardCerts().user;
    for (auto _ : state) {
        Pkcs12Ptr p12(PKCS12_create_ex("x", nullptr, user.Key(), user.X(), nullptr, 0, 0, 0, 0, 0, nullptr, nullptr));
        std::vector<unsigned char> der;
        if (!p12 || EncodePkcs12(p12.get(), der) != 0) state.SkipWithError("no PKCS #12");
    }
}

BENCHMARK(BM_BarePkcs12Parse)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadPfxSummary)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ComparePfxFingerprint)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SelectAndSummary)->Arg(1)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeAll)->Arg(1)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnumerateMy)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportIntoStore)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_DecodeCertificate)->Unit(benchmark::kMicrosecond);
// Arg 0: plain PKCS #8 (as before keys were sealed); 1: sealed.
BENCHMARK(BM_OpenSealedKey)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExportThroughStore)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StoreMethod, CompareIECert, std::string("CompareIECert"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StoreMethod, QueryIECert, std::string("QueryIECert"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StoreMethod, ExportCert, std::string("ExportCert"))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pkcs12Build)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return figures::RunWithFigures(
        argc, argv,
        {
            {"BM_SelectAndSummary/1", "BM_DecodeAll/1", "selection + summary, 1 certificate / decoding it"},
            {"BM_SelectAndSummary/100", "BM_DecodeAll/100", "selection + summary, 100 / decoding them once"},
            {"BM_SelectAndSummary/1000", "BM_DecodeAll/1000", "selection + summary, 1,000 / decoding them once"},
            {"BM_SelectAndSummary/10000", "BM_DecodeAll/10000", "selection + summary, 10,000 / decoding them once"},
            {"BM_ImportIntoStore/1000", "BM_ImportIntoStore/0", "import into a store of 1,000 / an empty store"},
            {"BM_StoreMethod/CompareIECert", "BM_Pkcs12Build", "CompareIECert, 1 certificate / one PKCS #12 build"},
            {"BM_StoreMethod/QueryIECert", "BM_Pkcs12Build", "QueryIECert, 1 certificate / one PKCS #12 build"},
            {"BM_StoreMethod/ExportCert", "BM_Pkcs12Build", "ExportCert, 1 certificate / one PKCS #12 build"},
            {"BM_ReadPfxSummary/0", "BM_BarePkcs12Parse/0", "ReadPfxSummary, modern PFX / PKCS12_parse"},
            {"BM_ComparePfxFingerprint/0", "BM_BarePkcs12Parse/0", "ComparePfxFingerprint, modern / PKCS12_parse"},
        });
}
