// The store's index: after every change it describes the folder as it is,
// whatever edited the folder the answers equal those of decoding every
// certificate, and a damaged index is made again.
#include "store/store_index.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "cert_fixtures.h"
#include "certificates/cert_filter.h"
#include "certificates/store_access.h"
#include "certificates/store_lookup.h"
#include "store/cert_store.h"

namespace {

using fixtures::CertOptions;
using fixtures::MakeCert;
using fixtures::StandardCerts;
using fixtures::TempHome;
using fixtures::TestCert;

// A certificate of the personal store's kind, by the standard intermediate.
TestCert Personal(const std::string& cn, const std::string& serialHex, long notBeforeOffset = -30L * 86400,
                  long notAfterOffset = 365L * 86400) {
    // 86400 is the seconds in a day, so by default the certificate began 30 days ago and ends a
    // year from now.
    CertOptions options;
    options.subject = {{"C", "TW"}, {"O", "Kovix Test"}, {"CN", cn}};
    options.serialHex = serialHex;
    options.notBeforeOffset = notBeforeOffset;
    options.notAfterOffset = notAfterOffset;
    return MakeCert(options, &StandardCerts().intermediate);
}

bool IsEntryFile(const std::string& name) {
    // Exactly eight digits and then ".cert": 13 characters, ".cert" at offset 8, and the first
    // non-digit at 8. So "00000001.cert" is an entry, and "notes.txt" and ".index.Ab12Cd" are not.
    return name.size() == 13 && name.compare(8, 5, ".cert") == 0 &&
           name.find_first_not_of("0123456789") == 8;
}

// The records of every certificate as decoding each entry gives them,
// without the index.
std::vector<CertRecord> DecodedRecords(CertStore& store) {
    std::vector<CertRecord> records;
    // Entries that fail to decode are skipped, as the record listing is expected to skip them.
    for (const StoreCertificate& certificate : store.Enumerate()) {
        CertRecord record;
        if (RecordFromStoreCertificate(certificate, record) == ResultCode::Success) records.push_back(record);
    }
    return records;
}

class StoreIndexTest : public ::testing::Test {
protected:
    std::string Folder() const { return home.StoreDir() + "/MY"; }
    std::string IndexPath() const { return Folder() + "/" + kStoreIndexFile; }
    std::string EntryPath(int number) const {
        char name[32];
        // For example, 3 gives "/00000003.cert".
        std::snprintf(name, sizeof name, "/%08d.cert", number);
        return Folder() + name;
    }

    // The index file describes the folder as it is now: the same files with
    // the same stamps, each row what the file gives when read.
    void ExpectIndexCurrent() {
        const std::string text = ReadFile(IndexPath());
        const std::optional<std::vector<IndexRow>> rows = DecodeStoreIndex(text);
        ASSERT_TRUE(rows) << "no readable index";
        std::vector<std::pair<std::string, FileStamp>> files;
        // Rows are compared position by position with the listed files, so the index must list
        // entries in the same order and miss none.
        ASSERT_TRUE(ListStampedFiles(Folder(), IsEntryFile, files));
        ASSERT_EQ(rows->size(), files.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            const IndexRow& row = (*rows)[i];
            SCOPED_TRACE(row.file);
            EXPECT_EQ(row.file, files[i].first);
            EXPECT_TRUE(row.stamp == files[i].second);
            std::optional<StoreEntry> entry = DecodeStoreEntry(ReadFile(Folder() + "/" + row.file));
            // A row rebuilt from the file as it is now; an undecodable file gives an empty entry,
            // which must match the stored row too.
            const IndexRow fresh = MakeIndexRow(row.file, row.stamp, entry);
            EXPECT_EQ(row.entry, fresh.entry);
            EXPECT_EQ(row.usable, fresh.usable);
            EXPECT_EQ(row.facts.sha1Hex, fresh.facts.sha1Hex);
            EXPECT_EQ(row.facts.subject, fresh.facts.subject);
            EXPECT_EQ(row.facts.serialHex, fresh.facts.serialHex);
            EXPECT_TRUE(row.facts.key == fresh.facts.key);
        }
    }

    // What the services read through the index equals a full decode, and so
    // does the certificate each filter chooses.
    void ExpectAnswersOfAFullDecode() {
        const std::vector<CertRecord> decoded = DecodedRecords(*my);
        EXPECT_EQ(EnumerateUserRecords(*my), decoded);
        for (const std::string filter :
             {"S_CN=", "S_CN=Test User", "S_CN=Renewed", "I_O=Kovix Test//S_SN=0E", "S_CN=Nobody", "S_SN=77"}) {
            SCOPED_TRACE(filter);
            const Result<CertRecord> expected = SelectCertificate(decoded, filter);
            const Result<CertRecord> actual = ChooseStoreCertificate(HomeStores(), filter);
            EXPECT_EQ(actual.outcome.code, expected.outcome.code);
            EXPECT_EQ(actual.value, expected.value);
        }
    }

    TempHome home;
    // Opened once for the whole test; store steps go through it, while hand edits change the
    // folder behind its back.
    std::unique_ptr<CertStore> my = OpenCertStore("MY");
    const TestCert& user = StandardCerts().user;
};

TEST_F(StoreIndexTest, EveryChangeAndEveryHandEditLeavesRightAnswers) {
    // The three share issuer and serial 77 and differ only in their start: 10, 20 and 5 days ago.
    // So "later" must replace "renewed", and "older" must be kept out.
    const TestCert renewed = Personal("Renewed", "77", -10L * 86400);
    const TestCert older = Personal("Renewed older", "77", -20L * 86400);
    const TestCert later = Personal("Renewed later", "77", -5L * 86400);
    struct Step {
        const char* name;
        std::function<void()> apply;
        bool changedByTheStore;  // the store wrote the index itself
    };
    const Step steps[] = {
        {"import with key", [&] { fixtures::AddPfxToUserStore(fixtures::MakePfx(user, "pass"), "pass"); }, true},
        {"add others",
         [&] {
             my->AddNewer(StandardCerts().other.X(), nullptr, true, false);
             my->AddNewer(StandardCerts().expired.X(), nullptr, true, false);
             my->AddNewer(renewed.X(), nullptr, true, false);
         },
         true},
        {"add newer replaces", [&] { EXPECT_EQ(my->AddNewer(later.X(), nullptr, true, false), AddOutcome::Replaced); },
         true},
        {"add older keeps", [&] { EXPECT_EQ(my->AddNewer(older.X(), nullptr, true, false), AddOutcome::KeptExisting); },
         true},
        {"same again keeps", [&] { EXPECT_EQ(my->AddNewer(user.X(), nullptr, true, false), AddOutcome::KeptExisting); },
         true},
        {"remove", [&] { EXPECT_TRUE(my->Remove(StandardCerts().other.Sha1Hex())); }, true},
        {"entry deleted by hand", [&] { ASSERT_EQ(::unlink(EntryPath(3).c_str()), 0); }, false},
        {"foreign files dropped in", [&] {
             WriteFile(EntryPath(40), "not an entry\n");
             WriteFile(Folder() + "/notes.txt", "hello\n");
         }, false},
        {"entry replaced by hand", [&] {
             StoreEntry entry;
             entry.certDer = StandardCerts().future.Der();
             WriteFile(EntryPath(4), EncodeStoreEntry(entry));
         }, false},
        {"link that points nowhere", [&] {
             ASSERT_EQ(::symlink((Folder() + "/missing").c_str(), EntryPath(39).c_str()), 0);
         }, false},
        {"entry with undecodable certificate", [&] {
             StoreEntry entry;
             entry.certDer = {0x30, 0x03, 0x02, 0x01, 0x01};
             WriteFile(EntryPath(41), EncodeStoreEntry(entry));
         }, false},
        {"index damaged", [&] {
             std::string text = ReadFile(IndexPath());
             // Flips one bit in the middle of the index text.
             text[text.size() / 2] ^= 0x01;
             WriteFile(IndexPath(), text);
         }, false},
        {"index cut short", [&] {
             const std::string text = ReadFile(IndexPath());
             WriteFile(IndexPath(), text.substr(0, text.size() - 30));
         }, false},
        {"index replaced by garbage", [&] { WriteFile(IndexPath(), "KOVIXPC-INDEX 1\nrubbish\n"); }, false},
        {"index deleted", [&] { ASSERT_EQ(::unlink(IndexPath().c_str()), 0); }, false},
        {"index write interrupted", [&] { WriteFile(Folder() + "/.index.Ab12Cd", "half"); }, false},
        {"import after hand edits", [&] {
             EXPECT_EQ(my->AddNewer(StandardCerts().other.X(), nullptr, true, false), AddOutcome::Added);
         }, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.apply();
        // Checked before any read, so a change the store made must already have written a current
        // index.
        if (step.changedByTheStore) ExpectIndexCurrent();
        ExpectAnswersOfAFullDecode();
        ExpectIndexCurrent();  // a read made it again
    }
    // The new entry came after the highest entry-named file, not over it, and
    // the change removed what the interrupted write left.
    EXPECT_TRUE(FileExists(EntryPath(42)));
    // 39 is the dangling link, 40 the foreign file and 41 the undecodable entry, so the import
    // took 42.
    EXPECT_FALSE(FileExists(Folder() + "/.index.Ab12Cd"));
}

TEST_F(StoreIndexTest, AnUnchangedFolderIsReadWithoutWritingTheIndexAgain) {
    my->AddNewer(user.X(), nullptr, true, false);
    ASSERT_EQ(::symlink((Folder() + "/missing").c_str(), EntryPath(7).c_str()), 0);
    WriteFile(Folder() + "/00000008.cert", "foreign\n");
    // The hand-made link and foreign file make the first List rebuild the index.
    EXPECT_EQ(my->List().size(), 1u);  // made again once
    struct stat before {};
    ASSERT_EQ(::stat(IndexPath().c_str(), &before), 0);
    EXPECT_EQ(my->List().size(), 1u);
    EXPECT_TRUE(my->FindBySha1(user.Sha1Hex()));
    struct stat after {};
    ASSERT_EQ(::stat(IndexPath().c_str(), &after), 0);
    // The same inode and modification time show that the later reads did not write or replace the
    // index.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST_F(StoreIndexTest, FindsAndExportsThroughTheIndexOnlyWhatTheFileHolds) {
    fixtures::AddPfxToUserStore(fixtures::MakePfx(user, "pass"), "pass");
    EXPECT_TRUE(my->FindBySha1(user.Sha1Hex()));
    std::vector<unsigned char> der;
    EXPECT_EQ(my->ExportPkcs12(user.Sha1Hex(), u"x", der), ExportOutcome::Ok);
    // The file rewritten with another certificate but the index left as it was.
    const std::string index = ReadFile(IndexPath());
    StoreEntry entry;
    entry.certDer = StandardCerts().other.Der();
    WriteFile(EntryPath(1), EncodeStoreEntry(entry));
    // The old index is put back, so its stamp for entry 1 no longer matches the rewritten file,
    // and lookups must follow the file.
    WriteFile(IndexPath(), index);
    EXPECT_FALSE(my->FindBySha1(user.Sha1Hex()));
    EXPECT_EQ(my->ExportPkcs12(user.Sha1Hex(), u"x", der), ExportOutcome::Failed);
    ASSERT_TRUE(my->FindBySha1(StandardCerts().other.Sha1Hex()));
    // The other certificate was written without a key, so export finds it but has no key to give.
    EXPECT_EQ(my->ExportPkcs12(StandardCerts().other.Sha1Hex(), u"x", der), ExportOutcome::KeyUnavailable);
}

TEST_F(StoreIndexTest, TwoProcessesChangingTheStoreAtOnceLeaveARightIndex) {
    constexpr int kEach = 12;
    std::vector<TestCert> certificates;
    for (int i = 0; i < 2 * kEach; ++i) certificates.push_back(Personal("Writer " + std::to_string(i), std::to_string(100 + i)));
    my->AddNewer(user.X(), nullptr, true, false);
    std::vector<pid_t> children;
    for (int process = 0; process < 2; ++process) {
        // Each child opens its own store and adds every other certificate, with a List after each
        // add; the first child also removes the user certificate.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            bool ok = true;
            const std::unique_ptr<CertStore> store = OpenCertStore("MY");
            for (int i = process; i < 2 * kEach; i += 2) {
                ok = store->AddNewer(certificates[i].X(), nullptr, true, false) == AddOutcome::Added && ok;
                ok = !store->List().empty() && ok;  // readers in between, too
                if (i == 0) ok = store->Remove(user.Sha1Hex()) && ok;
            }
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // 24 added, and the user certificate removed.
    EXPECT_EQ(my->List().size(), static_cast<std::size_t>(2 * kEach));
    ExpectIndexCurrent();
    ExpectAnswersOfAFullDecode();
}

TEST(StoreIndexFile, RoundTripsAnyTextAndRefusesAnythingDamaged) {
    IndexRow row;
    row.file = "00000001.cert";
    row.stamp = {123, 456789, 987654, 42};
    row.entry = row.usable = true;
    row.keyForm = KeyForm::Sealed;
    row.facts.key = KeyState::NotExportable;
    row.facts.sha1Hex = "ab";
    // Tabs, line feeds, a backslash, non-ASCII text and a carriage return must survive the text
    // encoding.
    row.facts.cn = "tab\there\nline\\ and 中文 \r";
    row.facts.subject = "C=TW,CN=\\x01";
    row.facts.notBefore = {23, "250101000000Z"};
    row.facts.notAfter = {24, "20991231235959Z"};
    IndexRow other;
    other.file = "00000002.cert";
    const std::string text = EncodeStoreIndex({row, other});
    const std::optional<std::vector<IndexRow>> back = DecodeStoreIndex(text);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 2u);
    EXPECT_EQ((*back)[0].facts.cn, row.facts.cn);
    EXPECT_EQ((*back)[0].facts.subject, row.facts.subject);
    EXPECT_TRUE((*back)[0].stamp == row.stamp);
    EXPECT_EQ((*back)[0].facts.notAfter.text, row.facts.notAfter.text);
    EXPECT_TRUE((*back)[0].facts.key == KeyState::NotExportable);
    EXPECT_FALSE((*back)[1].entry);
    // An empty list still encodes to text that decodes.
    EXPECT_TRUE(DecodeStoreIndex(EncodeStoreIndex({})));
    // At every seventh byte, both a one-bit change and a cut ending there must be refused,
    // including the cut at 0, which leaves nothing.
    for (std::size_t at = 0; at < text.size(); at += 7) {
        std::string damaged = text;
        damaged[at] ^= 0x20;
        EXPECT_FALSE(DecodeStoreIndex(damaged)) << at;
        EXPECT_FALSE(DecodeStoreIndex(text.substr(0, at))) << at;
    }
}

}  // namespace
