/*
 * Tests the PFX file layer: the existence check, reading a file as Base64, the certificate
 * summary, the staged result of OpenPfxFile, password changes and deletion. Before each test the
 * fixture writes a fresh user PFX with password "pass" into a temporary home. A helper adds inputs
 * that must be refused without being read: a FIFO, a link to /dev/zero and an oversized file.
 * Password-change tests compare the protection parameters before and after, and check the file
 * mode, the chain and that no temporary file is left behind. Failure cases check that the file's
 * bytes are unchanged.
 */
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "cert_fixtures.h"
#include "certificates/pfx_files.h"
#include "certificates/pfx_rebuild.h"
#include "core/operation_result.h"
#include "infra/encodings.h"
#include "infra/file_handle.h"
#include "infra/openssl_support.h"

namespace {

using fixtures::CertOptions;
using fixtures::MakePfx;
using fixtures::PfxStyle;
using fixtures::ReadBytes;
using fixtures::StandardCerts;
using fixtures::TempHome;
using fixtures::WriteBytes;

// True only if the file decodes, parses with this password, and yields both a certificate and a
// key.
bool Opens(const std::string& path, const std::string& password) {
    Pkcs12Ptr p12 = DecodePkcs12(ReadBytes(path));
    ParsedPkcs12 parsed;
    return p12 && ParsePkcs12(p12.get(), password, parsed) && parsed.cert && parsed.key;
}

// Returns bare names without "." and "..". If the folder cannot be opened, the loop condition
// yields nullptr at once and the list is empty. Used to count entries and so spot leftover
// temporary files.
std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    const DirHandle dir(::opendir(folder.c_str()));
    while (const dirent* e = dir ? ::readdir(dir.get()) : nullptr) {
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    }
    return names;
}

class PfxFilesTest : public ::testing::Test {
protected:
    TempHome home;
    // Initialised from home, which works because home is declared first and members are
    // constructed in declaration order.
    std::string pfxPath = home.Path("user.pfx");
    void SetUp() override { WriteBytes(pfxPath, MakePfx(StandardCerts().user, "pass")); }
    // A pipe without a writer, a link to an endless source, and a real PFX
    // followed by a hole that takes it over 1 MiB: none of them is read.
    void MakeInputsThatAreNotPfxFiles() {
        // Opening a FIFO with no writer for reading would normally wait for a writer, so a read
        // that returns at all shows the pipe was refused.
        ASSERT_EQ(::mkfifo(home.Path("pipe").c_str(), 0600), 0);
        // /dev/zero never ends, so reading through this link has to be refused rather than run to
        // the end.
        ASSERT_EQ(::symlink("/dev/zero", home.Path("zero").c_str()), 0);
        WriteBytes(home.Path("big.pfx"), ReadBytes(pfxPath));
        // 2 << 20 is 2097152 bytes (2 MiB). truncate extends the file with a hole, so the file
        // still begins with a valid PFX but is far over the 1 MiB limit.
        ASSERT_EQ(::truncate(home.Path("big.pfx").c_str(), 2 << 20), 0);
    }
};

TEST_F(PfxFilesTest, ExistsOnlyForFiles) {
    EXPECT_TRUE(PfxFileExists(pfxPath));
    // A folder is not a PFX file even though the path exists.
    EXPECT_FALSE(PfxFileExists(home.Dir()));
    EXPECT_FALSE(PfxFileExists(home.Path("missing.pfx")));
    EXPECT_FALSE(PfxFileExists("\xff\xff"));
}

TEST_F(PfxFilesTest, ReadBase64GivesTheFileBytes) {
    const Result<std::string> text = ReadPfxFileBase64(pfxPath);
    // 0 is the success code.
    EXPECT_EQ(text.outcome.code, 0);
    EXPECT_EQ(Base64Decode(text.value).value, ReadBytes(pfxPath));
}

TEST_F(PfxFilesTest, ReadBase64Codes) {
    WriteBytes(home.Path("junk.pfx"), {0x30, 0x03, 0x02, 0x01});
    const std::vector<unsigned char> good = ReadBytes(pfxPath);
    // The first half of a valid PFX, a truncated encoding.
    WriteBytes(home.Path("cut.pfx"), std::vector<unsigned char>(good.begin(), good.begin() + good.size() / 2));
    MakeInputsThatAreNotPfxFiles();
    // Folders and missing paths give NoFile. Pipes, endless sources and oversize files give
    // PfxReadFailed before any parse. Bytes that are read but do not decode give PfxParseFailed.
    const std::pair<std::string, int32_t> cases[] = {
        {home.Dir(), ResultCode::NoFile},
        {home.Path("pipe"), ResultCode::PfxReadFailed},
        {home.Path("zero"), ResultCode::PfxReadFailed},
        {home.Path("big.pfx"), ResultCode::PfxReadFailed},
        {home.Path("missing.pfx"), ResultCode::NoFile},
        {home.Path("junk.pfx"), ResultCode::PfxParseFailed},
        {home.Path("cut.pfx"), ResultCode::PfxParseFailed},
    };
    for (const auto& [path, code] : cases) {
        const Result<std::string> text = ReadPfxFileBase64(path);
        // A failure leaves no partial Base64 in value.
        EXPECT_EQ(text.value, "") << path;
        EXPECT_EQ(text.outcome.code, code) << path;
    }
}

TEST_F(PfxFilesTest, SummaryOfTheCertificate) {
    CertOptions options;
    // OU comes after CN here, so the common name is followed by another entry; the second case
    // below shows a CN at the end yields an empty cn.
    options.subject = {{"C", "TW"}, {"O", "Org"}, {"CN", "NAME"}, {"OU", "Unit"}};
    // The serial 0xABC is three hex digits. The summary prints it as whole bytes, so it comes back
    // as "0ABC".
    options.serialHex = "ABC";
    // notBefore is given as UTCTime with a two-digit year and notAfter as GeneralizedTime. Both
    // come out in the same printed form, with a space-padded day ("Mar  1").
    options.notBeforeText = "250301000000Z";
    options.notAfterText = "20500101120000Z";
    WriteBytes(home.Path("named.pfx"), MakePfx(fixtures::MakeCert(options, nullptr), "pass"));
    const Result<std::unique_ptr<CertSummary>> named = ReadPfxSummary(home.Path("named.pfx"), "pass");
    ASSERT_EQ(named.outcome.code, 0);
    EXPECT_EQ(named.value->cn, "NAME");
    EXPECT_EQ(named.value->serial, "0ABC");
    EXPECT_EQ(named.value->notBefore, "Mar  1 00:00:00 2025 GMT");
    EXPECT_EQ(named.value->notAfter, "Jan  1 12:00:00 2050 GMT");

    // The common name as the last entry has no "/" after it: empty cn.
    const Result<std::unique_ptr<CertSummary>> last = ReadPfxSummary(pfxPath, "pass");
    ASSERT_EQ(last.outcome.code, 0);
    EXPECT_EQ(last.value->cn, "");
}

// A PFX that holds only a private key, no certificate.
std::vector<unsigned char> KeyOnlyPfx(const std::string& password) {
    Pkcs12Ptr p12(PKCS12_create(password.c_str(), nullptr, StandardCerts().user.Key(), nullptr, nullptr, 0, 0, 0,
                                0, 0));
    std::vector<unsigned char> der(static_cast<std::size_t>(i2d_PKCS12(p12.get(), nullptr)));
    unsigned char* cursor = der.data();
    i2d_PKCS12(p12.get(), &cursor);
    return der;
}

TEST_F(PfxFilesTest, SummaryCodes) {
    WriteBytes(home.Path("junk.pfx"), {1, 2, 3});
    WriteBytes(home.Path("keyonly.pfx"), KeyOnlyPfx("pass"));
    MakeInputsThatAreNotPfxFiles();
    // Unlike ReadPfxFileBase64, the summary reports undecodable bytes and a PFX without a
    // certificate as PfxReadFailed too. Only a missing file and a wrong password get their own
    // codes.
    const std::tuple<std::string, std::string, int32_t> cases[] = {
        {home.Path("pipe"), "pass", ResultCode::PfxReadFailed},
        {home.Path("zero"), "pass", ResultCode::PfxReadFailed},
        {home.Path("big.pfx"), "pass", ResultCode::PfxReadFailed},
        {pfxPath, "wrong", ResultCode::PfxWrongPassword},
        {home.Path("junk.pfx"), "pass", ResultCode::PfxReadFailed},
        {home.Path("keyonly.pfx"), "pass", ResultCode::PfxReadFailed},  // right password, no certificate
        {home.Path("missing.pfx"), "pass", ResultCode::NoFile},
    };
    for (const auto& [path, password, code] : cases) {
        const Result<std::unique_ptr<CertSummary>> summary = ReadPfxSummary(path, password);
        EXPECT_EQ(summary.outcome.code, code) << path;
        // No summary object is returned with any failure code.
        EXPECT_FALSE(summary.value);
    }
}

TEST_F(PfxFilesTest, OpeningSaysWhichStepStopped) {
    WriteBytes(home.Path("junk.pfx"), {0x30, 0x03, 0x02, 0x01});
    WriteBytes(home.Path("keyonly.pfx"), KeyOnlyPfx("pass"));
    MakeInputsThatAreNotPfxFiles();
    const struct {
        std::string path;
        const char* password;  // null: not parsed
        PfxOpening opening;
    } cases[] = {
        {pfxPath, nullptr, PfxOpening::Opened},
        {pfxPath, "pass", PfxOpening::Opened},
        {home.Path("missing.pfx"), nullptr, PfxOpening::NoFile},
        {home.Dir(), "pass", PfxOpening::NoFile},
        {"\xff\xff", "pass", PfxOpening::NoFile},
        {home.Path("pipe"), nullptr, PfxOpening::Refused},
        {home.Path("big.pfx"), "pass", PfxOpening::Refused},
        {home.Path("junk.pfx"), "pass", PfxOpening::NotPkcs12},
        {pfxPath, "wrong", PfxOpening::WrongPassword},
        {home.Path("keyonly.pfx"), nullptr, PfxOpening::Opened},
        {home.Path("keyonly.pfx"), "pass", PfxOpening::NoCertificate},
    };
    for (const auto& c : cases) {
        PfxFile file;
        // The overload without a password only reads and decodes, so a key-only file is Opened
        // there but NoCertificate once parsed.
        const PfxOpening opening = c.password ? OpenPfxFile(c.path, c.password, file) : OpenPfxFile(c.path, file);
        EXPECT_EQ(opening, c.opening) << c.path << " " << (c.password ? c.password : "(not parsed)");
        // The p12 handle is held exactly when decoding succeeded. This relies on the order of
        // PfxOpening's values: every value after TooCostly, such as WrongPassword and
        // NoCertificate, is reached only after decoding.
        EXPECT_EQ(file.p12 != nullptr, opening == PfxOpening::Opened || opening > PfxOpening::TooCostly) << c.path;
    }
    PfxFile file;
    ASSERT_EQ(OpenPfxFile(pfxPath, "pass", file), PfxOpening::Opened);
    // The bytes held are the file's bytes as read.
    EXPECT_EQ(file.bytes, ReadBytes(pfxPath));
    EXPECT_EQ(X509_cmp(file.parsed.cert.get(), StandardCerts().user.X()), 0);
    EXPECT_TRUE(file.parsed.key);
}

TEST_F(PfxFilesTest, LegacyWindowsStylePfxReads) {
    // The legacy style with an intermediate in the chain must still read.
    WriteBytes(pfxPath, MakePfx(StandardCerts().user, "pass", {&StandardCerts().intermediate}, PfxStyle::Legacy));
    const Result<std::unique_ptr<CertSummary>> summary = ReadPfxSummary(pfxPath, "pass");
    EXPECT_EQ(summary.outcome.code, 0);
    EXPECT_EQ(summary.value->serial, "1A2B");
}

struct ChangeCase {
    PfxStyle style;
    std::string oldPassword;
    std::string newPassword;
};

TEST_F(PfxFilesTest, ChangePasswordKeepsProtection) {
    // The cases cover non-ASCII passwords, an empty old password and an empty new password in both
    // styles.
    const ChangeCase cases[] = {
        {PfxStyle::Legacy, "pass", "新密碼"},
        {PfxStyle::Modern, "pass", "新密碼"},
        {PfxStyle::Modern, "", "next"},
        {PfxStyle::Legacy, "密碼", ""},
        {PfxStyle::Modern, "密碼", ""},
    };
    for (const ChangeCase& c : cases) {
        const auto chain = std::vector<const fixtures::TestCert*>{&StandardCerts().intermediate};
        WriteBytes(pfxPath, MakePfx(StandardCerts().user, c.oldPassword, chain, c.style));
        ::chmod(pfxPath.c_str(), 0640);
        Pkcs12Protection before;
        ASSERT_TRUE(ReadPkcs12Protection(DecodePkcs12(ReadBytes(pfxPath)).get(), before));

        // "1A2B" is the standard user certificate's serial, so the serial check passes.
        const OperationResult result = ChangePfxPassword(pfxPath, c.oldPassword, c.newPassword, "1A2B");
        ASSERT_EQ(result.code, 0) << c.oldPassword << " -> " << c.newPassword;
        EXPECT_TRUE(Opens(pfxPath, c.newPassword));
        // When the two passwords are equal, the old one still opens the file, so this check
        // applies only when they differ.
        if (c.oldPassword != c.newPassword) {
            EXPECT_FALSE(Opens(pfxPath, c.oldPassword));
        }

        Pkcs12Protection after;
        ASSERT_TRUE(ReadPkcs12Protection(DecodePkcs12(ReadBytes(pfxPath)).get(), after));
        // Every algorithm, PRF, iteration count and MAC setting of the original must carry over to
        // the rewritten file.
        EXPECT_EQ(after.certs.nid, before.certs.nid);
        EXPECT_EQ(after.certs.pbes2, before.certs.pbes2);
        EXPECT_EQ(after.certs.prfNid, before.certs.prfNid);
        EXPECT_EQ(after.certs.iterations, before.certs.iterations);
        EXPECT_EQ(after.key.nid, before.key.nid);
        EXPECT_EQ(after.key.iterations, before.key.iterations);
        EXPECT_EQ(after.macDigestNid, before.macDigestNid);
        EXPECT_EQ(after.macIterations, before.macIterations);

        ParsedPkcs12 parsed;
        ParsePkcs12(DecodePkcs12(ReadBytes(pfxPath)).get(), c.newPassword, parsed);
        ASSERT_TRUE(parsed.extraCerts);
        // The intermediate passed to MakePfx must still be in the rewritten file.
        EXPECT_EQ(sk_X509_num(parsed.extraCerts.get()), 1);  // the chain stays

        struct stat info {};
        ::stat(pfxPath.c_str(), &info);
        // The 0640 set before the change must survive the rewrite.
        EXPECT_EQ(info.st_mode & 0777, 0640u);
        // The PFX should be the only entry; a temporary file left by the rewrite would make two.
        EXPECT_EQ(FolderEntries(home.Dir()).size(), 1u);  // no temporary file left
    }
}

TEST_F(PfxFilesTest, RebuildKeepsLegacyAlgorithmsToo) {
    WriteBytes(pfxPath, MakePfx(StandardCerts().user, "old", {}, PfxStyle::Legacy));
    Pkcs12Ptr original = DecodePkcs12(ReadBytes(pfxPath));
    // Rebuilds the PFX in memory under the new password, without touching any file.
    Pkcs12Ptr rebuilt = RebuildPkcs12(original.get(), "old", "new");
    ASSERT_TRUE(rebuilt);
    Pkcs12Protection before, after;
    ReadPkcs12Protection(original.get(), before);
    ReadPkcs12Protection(rebuilt.get(), after);
    // The rebuilt file keeps RC2-40 for the certificates, 3DES for the key and a SHA-1 MAC, rather
    // than switching to newer algorithms.
    EXPECT_EQ(after.certs.nid, NID_pbe_WithSHA1And40BitRC2_CBC);
    EXPECT_EQ(after.key.nid, NID_pbe_WithSHA1And3_Key_TripleDES_CBC);
    EXPECT_EQ(after.macDigestNid, NID_sha1);
    EXPECT_EQ(after.macIterations, before.macIterations);
    ParsedPkcs12 parsed;
    EXPECT_TRUE(ParsePkcs12(rebuilt.get(), "new", parsed));
    EXPECT_EQ(X509_cmp(parsed.cert.get(), StandardCerts().user.X()), 0);
    EXPECT_EQ(EVP_PKEY_eq(parsed.key.get(), StandardCerts().user.Key()), 1);
}

// Key bags that sit in unencrypted safes of the PFX.
int KeyBagsInClear(PKCS12* p12) {
    // Counts plain and shrouded key bags found in safes of type data, which are not encrypted.
    // Encrypted safes are skipped, since they cannot be unpacked without the password. A result of
    // 0 means no key sits in a clear safe.
    int count = 0;
    STACK_OF(PKCS7)* safes = PKCS12_unpack_authsafes(p12);
    for (int i = 0; i < sk_PKCS7_num(safes); ++i) {
        PKCS7* safe = sk_PKCS7_value(safes, i);
        if (OBJ_obj2nid(safe->type) != NID_pkcs7_data) continue;
        STACK_OF(PKCS12_SAFEBAG)* bags = PKCS12_unpack_p7data(safe);
        for (int b = 0; b < sk_PKCS12_SAFEBAG_num(bags); ++b) {
            const int type = PKCS12_SAFEBAG_get_nid(sk_PKCS12_SAFEBAG_value(bags, b));
            count += type == NID_keyBag || type == NID_pkcs8ShroudedKeyBag;
        }
        sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
    }
    sk_PKCS7_pop_free(safes, PKCS7_free);
    return count;
}

TEST_F(PfxFilesTest, KeyInsideTheEncryptedSafeStaysEncrypted) {
    // One AES (PBES2) safe holding the certificate and an unshrouded key.
    const fixtures::TestCert& user = StandardCerts().user;
    // Builds a PFX by hand: the certificate and a key added with key NID -1, so the key is not
    // shrouded. Both go into a single AES-256 safe with 2048 iterations and a SHA-256 MAC.
    STACK_OF(PKCS12_SAFEBAG)* bags = nullptr;
    ASSERT_TRUE(PKCS12_add_cert(&bags, user.X()));
    ASSERT_TRUE(PKCS12_add_key(&bags, user.Key(), 0, 0, -1, nullptr));
    STACK_OF(PKCS7)* safes = nullptr;
    ASSERT_TRUE(PKCS12_add_safe(&safes, bags, NID_aes_256_cbc, 2048, "old"));
    sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
    Pkcs12Ptr original(PKCS12_add_safes(safes, 0));
    sk_PKCS7_pop_free(safes, PKCS7_free);
    ASSERT_EQ(PKCS12_set_mac(original.get(), "old", -1, nullptr, 0, 2048, EVP_sha256()), 1);
    // Precondition: the key is only inside the encrypted safe.
    ASSERT_EQ(KeyBagsInClear(original.get()), 0);

    BioPtr bio(BIO_new(BIO_s_mem()));
    ASSERT_EQ(i2d_PKCS12_bio(bio.get(), original.get()), 1);
    char* data = nullptr;
    // Points at data inside the BIO; the bytes are copied out before bio is freed.
    const long length = BIO_get_mem_data(bio.get(), &data);
    WriteBytes(pfxPath, std::vector<unsigned char>(data, data + length));

    const OperationResult result = ChangePfxPassword(pfxPath, "old", "new", "");
    ASSERT_EQ(result.code, 0);
    EXPECT_TRUE(Opens(pfxPath, "new"));
    // The rebuild must not move the unshrouded key into a clear safe.
    EXPECT_EQ(KeyBagsInClear(DecodePkcs12(ReadBytes(pfxPath)).get()), 0);
}

TEST_F(PfxFilesTest, ChangePasswordCodesLeaveTheFileAlone) {
    WriteBytes(home.Path("junk.pfx"), {1, 2, 3});
    // The serial must match as text exactly: case and leading zeros both count. A missing file,
    // undecodable bytes and an empty path all give ChangePasswordFailed rather than NoFile.
    const std::tuple<std::string, std::string, std::string, int32_t> cases[] = {
        {pfxPath, "wrong", "", ResultCode::PfxWrongPassword},
        {pfxPath, "pass", "1a2b", ResultCode::CertMismatch},  // case counts
        {pfxPath, "pass", "01A2B", ResultCode::CertMismatch},  // no leading zeros
        {pfxPath, "pass", "FFFF", ResultCode::CertMismatch},
        {home.Path("missing.pfx"), "pass", "", ResultCode::ChangePasswordFailed},
        {home.Path("junk.pfx"), "pass", "", ResultCode::ChangePasswordFailed},
        {"", "pass", "", ResultCode::ChangePasswordFailed},
    };
    const auto original = ReadBytes(pfxPath);
    for (const auto& [path, oldPassword, sn, code] : cases) {
        const OperationResult result = ChangePfxPassword(path, oldPassword, "new", sn);
        EXPECT_EQ(result.code, code) << path << " " << oldPassword << " " << sn;
        // Even the cases aimed at other paths must leave user.pfx's bytes as they were.
        EXPECT_EQ(ReadBytes(pfxPath), original);
    }
}

TEST_F(PfxFilesTest, ChangePasswordSerialTextIsTheWholeNumber) {
    // The other standard certificate's whole serial text matches, so the change succeeds.
    WriteBytes(pfxPath, MakePfx(StandardCerts().other, "pass"));
    const OperationResult result = ChangePfxPassword(pfxPath, "pass", "new", "ABCDEF1234");
    EXPECT_EQ(result.code, 0);
}

TEST_F(PfxFilesTest, ChangePasswordThroughALinkRewritesItsTarget) {
    const std::string link = home.Path("link.pfx");
    ASSERT_EQ(::symlink(pfxPath.c_str(), link.c_str()), 0);
    const OperationResult result = ChangePfxPassword(link, "pass", "new", "");
    ASSERT_EQ(result.code, 0);
    struct stat info {};
    ASSERT_EQ(::lstat(link.c_str(), &info), 0);
    // The link stays a link and its target gets the new content, so the file is not replaced at
    // the link's own path.
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_TRUE(Opens(pfxPath, "new"));
}

TEST_F(PfxFilesTest, FailedWriteKeepsTheOldFile) {
    const auto original = ReadBytes(pfxPath);
    // A file-size limit below the PFX's size makes the write of the new
    // content fail part-way.
    struct rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // SIGXFSZ would end the process when a write passes the file-size limit. Ignoring it makes the
    // write fail with an error instead.
    void (*oldHandler)(int) = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // 200 bytes is below the PFX's size. The limit is restored right after the call, before any
    // expectation.
    small.rlim_cur = 200;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const OperationResult result = ChangePfxPassword(pfxPath, "pass", "new", "");
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(result.code, ResultCode::ChangePasswordFailed);
    EXPECT_EQ(ReadBytes(pfxPath), original);
    // No partly written temporary file is left behind.
    EXPECT_EQ(FolderEntries(home.Dir()).size(), 1u);
}

TEST_F(PfxFilesTest, DeleteDataFileRemovesFilesAndLinksOnly) {
    const std::string aim = home.Path("aim.pfx");
    WriteBytes(aim, {1});
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        bool removed;
    };
    // Only regular files and links, including dangling ones, are removed. FIFOs, sockets, folders
    // and missing paths give DeleteFailed.
    const Case cases[] = {
        {"file", [](const std::string& p) { WriteBytes(p, {1}); }, true},
        {"link", [&](const std::string& p) { ::symlink(aim.c_str(), p.c_str()); }, true},
        {"dangling link", [](const std::string& p) { ::symlink("nowhere", p.c_str()); }, true},
        {"missing", [](const std::string&) {}, false},
        {"named pipe", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); }, false},
        {"socket", [](const std::string& p) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             // snprintf cuts a path longer than sun_path. bind creates the socket file, which
             // stays after close.
             std::snprintf(address.sun_path, sizeof address.sun_path, "%s", p.c_str());
             ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
             ::close(fd);
         }, false},
        {"folder", [](const std::string& p) { ::mkdir(p.c_str(), 0700); }, false},
    };
    for (const Case& c : cases) {
        const std::string path = home.Path(c.name);
        c.make(path);
        struct stat before {};
        // lstat looks at the entry itself, so a dangling link counts as existing.
        const bool existed = ::lstat(path.c_str(), &before) == 0;
        const OperationResult result = DeleteDataFile(path);
        EXPECT_EQ(result.code, c.removed ? 0 : ResultCode::DeleteFailed) << c.name;
        struct stat after {};
        const bool exists = ::lstat(path.c_str(), &after) == 0;
        EXPECT_EQ(exists, existed && !c.removed) << c.name;
        if (exists) {
            // An entry that is left keeps its type and permissions.
            EXPECT_EQ(after.st_mode, before.st_mode) << c.name;
        }
    }
    EXPECT_EQ(ReadBytes(aim), std::vector<unsigned char>{1}) << "a link goes, not what it points at";
    // This path makes DeleteDataFile throw rather than return a code.
    EXPECT_THROW(DeleteDataFile("\xff\xff"), std::exception);
}

}  // namespace
