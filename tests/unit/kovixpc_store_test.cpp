/*
 * Drives the kovixpc-store command-line tool as a separate process through import, list, export
 * and remove, checking its exit status, standard output and standard error. Store builds one shell
 * command, sends both output streams into files in the TempHome, runs it with std::system and
 * reads the files back into a ToolRun. The fixture writes chain.pfx (the user certificate with the
 * intermediate and root, under a non-ASCII password) before each test. Tests therefore import it
 * before anything else, and calls share state only through the store files under the TempHome.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "cert_fixtures.h"
#include "infra/openssl_support.h"
#include "store/cert_store.h"

namespace {

using fixtures::MakePfx;
using fixtures::StandardCerts;
using fixtures::TempHome;

// status is the tool's exit code, or -1 when it did not exit normally. out and err hold the whole
// of each stream.
struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

// A file that cannot be opened yields an empty string instead of an error.
std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs kovixpc-store with the arguments (each single-quoted) in the test's
// environment (HOME and XDG_DATA_HOME of the TempHome).
ToolRun Store(const TempHome& home, const std::vector<std::string>& args) {
    std::string command = std::string(KOVIXPC_BIN_DIR) + "/kovixpc-store";
    // Single quotes keep each argument, with its spaces and non-ASCII bytes, as one word for the
    // shell.
    for (const std::string& arg : args) command += " '" + arg + "'";
    // The same two files are overwritten on every call, so each ToolRun holds only that run's
    // output.
    command += " >" + home.Path("out.txt") + " 2>" + home.Path("err.txt");
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(home.Path("out.txt")), Slurp(home.Path("err.txt"))};
}

class KovixpcStoreTest : public ::testing::Test {
protected:
    TempHome home;
    const fixtures::CertSet& set = StandardCerts();
    void SetUp() override {
        fixtures::WriteBytes(home.Path("chain.pfx"), MakePfx(set.user, "密碼", {&set.intermediate, &set.root}));
    }
};

TEST_F(KovixpcStoreTest, ImportListExportRemove) {
    ToolRun run = Store(home, {"import", home.Path("chain.pfx"), "--password", "密碼"});
    ASSERT_EQ(run.status, 0) << run.err;

    run = Store(home, {"list"});
    ASSERT_EQ(run.status, 0) << run.err;
    // list writes tab-separated columns, starting with the store name, the SHA-1 in hex and the
    // subject, and ending with the key state.
    EXPECT_NE(run.out.find("MY\t" + set.user.Sha1Hex() + "\tC=TW,O=Kovix Test,CN=Test User\t"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\texportable\n"), std::string::npos);
    EXPECT_NE(run.out.find("CA\t" + set.intermediate.Sha1Hex()), std::string::npos);
    EXPECT_NE(run.out.find("ROOT\t" + set.root.Sha1Hex() + "\t"), std::string::npos);
    // The CA and ROOT entries, which came without keys, show no-key at the end of their lines.
    EXPECT_NE(run.out.find("\tno-key\n"), std::string::npos);

    // The SHA-1 is given in upper case, so the export passes only if the tool matches thumbprints
    // without regard to case.
    std::string upper = set.user.Sha1Hex();
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    run = Store(home, {"export", upper, home.Path("out.pfx"), "--password", "x"});
    ASSERT_EQ(run.status, 0) << run.err;
    ParsedPkcs12 parsed;
    EXPECT_TRUE(ParsePkcs12(DecodePkcs12(fixtures::ReadBytes(home.Path("out.pfx"))).get(), "x", parsed));
    EXPECT_EQ(X509_cmp(parsed.cert.get(), set.user.X()), 0);

    run = Store(home, {"remove", "ROOT", set.root.Sha1Hex()});
    EXPECT_EQ(run.status, 0) << run.err;
    // The store is reopened in this process. It must see the tool's removal, since both use the
    // same TempHome environment.
    EXPECT_TRUE(OpenCertStore("ROOT")->Enumerate().empty());
}

TEST_F(KovixpcStoreTest, NonExportableKeyCannotLeave) {
    // --non-exportable marks the imported key, and list must show it so.
    ASSERT_EQ(Store(home, {"import", home.Path("chain.pfx"), "--password", "密碼", "--non-exportable"}).status, 0);
    EXPECT_NE(Store(home, {"list"}).out.find("\tnon-exportable\n"), std::string::npos);
    const ToolRun run = Store(home, {"export", set.user.Sha1Hex(), home.Path("out.pfx"), "--password", "x"});
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find("not exportable"), std::string::npos) << run.err;
    EXPECT_FALSE(fixtures::FileExists(home.Path("out.pfx")));
}

TEST_F(KovixpcStoreTest, ExportReplacesNothingButARegularFile) {
    ASSERT_EQ(Store(home, {"import", home.Path("chain.pfx"), "--password", "密碼"}).status, 0);
    fixtures::WriteBytes(home.Path("aim"), {1});
    ASSERT_EQ(::symlink(home.Path("aim").c_str(), home.Path("link").c_str()), 0);
    ASSERT_EQ(::mkfifo(home.Path("pipe").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(home.Path("folder").c_str(), 0700), 0);
    // Each target that is not a regular file is paired with the reason the tool must print for
    // refusing it.
    const std::pair<const char*, const char*> refused[] = {
        {"link", "is a symbolic link"}, {"pipe", "is a named pipe"}, {"folder", "is a folder"}};
    for (const auto& [name, why] : refused) {
        struct stat before {};
        ASSERT_EQ(::lstat(home.Path(name).c_str(), &before), 0);
        const ToolRun run = Store(home, {"export", set.user.Sha1Hex(), home.Path(name), "--password", "x"});
        EXPECT_NE(run.status, 0) << name;
        EXPECT_NE(run.err.find(home.Path(name) + " " + why), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("nothing was written"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        struct stat after {};
        ASSERT_EQ(::lstat(home.Path(name).c_str(), &after), 0);
        // Unchanged mode and inode show the path was neither replaced nor turned into another kind
        // of file.
        EXPECT_EQ(after.st_mode, before.st_mode) << name;
        EXPECT_EQ(after.st_ino, before.st_ino) << name;
    }
    // The symbolic link's target still holds its one byte, so the export did not write through the
    // link.
    EXPECT_EQ(fixtures::ReadBytes(home.Path("aim")), std::vector<unsigned char>{1});

    // A regular file is replaced.
    fixtures::WriteBytes(home.Path("old.pfx"), {1});
    ASSERT_EQ(Store(home, {"export", set.user.Sha1Hex(), home.Path("old.pfx"), "--password", "x"}).status, 0);
    ParsedPkcs12 parsed;
    EXPECT_TRUE(ParsePkcs12(DecodePkcs12(fixtures::ReadBytes(home.Path("old.pfx"))).get(), "x", parsed));
}

TEST_F(KovixpcStoreTest, FailuresSayWhyOnStandardError) {
    // Each case pairs arguments that must fail with a phrase the error output must contain.
    // Standard output must stay empty in every case.
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"import", home.Path("chain.pfx"), "--password", "wrong"}, "password is wrong"},
        {{"import", home.Path("missing.pfx"), "--password", "x"}, "cannot read"},
        {{"import", home.Path("chain.pfx")}, "needs --password"},
        {{"export", "00ff", home.Path("o.pfx"), "--password", "x"}, "no certificate"},
        {{"remove", "MY", "00ff"}, "no certificate"},
        {{"remove", "OTHER", "00ff"}, "MY, CA or ROOT"},
        {{"frobnicate"}, "usage:"},
        {{}, "usage:"},
    };
    for (const auto& [args, message] : cases) {
        const ToolRun run = Store(home, args);
        EXPECT_NE(run.status, 0) << message;
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

}  // namespace
