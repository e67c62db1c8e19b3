// Every method that takes a path or a file name from the page refuses one
// holding a NUL character with its own code for a bad path, and acts on no
// file: the system would read the name only up to the NUL and reach another
// file ("x.pfx\0.txt" is "x.pfx", "victim.sh\0" loses the ".pfx" it gets).
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>

#include "cert_fixtures.h"
#include "fake_ui.h"
#include "infra/encodings.h"
#include "store/cert_store.h"

namespace {

using nlohmann::json;

// The same password builds the PFX, goes into the store and appears in every request.
const std::string kPassword = "pw";
// Built with the (count, char) constructor because a "\0" literal would end at the NUL and add
// nothing when appended to a std::string.
const std::string kNul(1, '\0');

// Every name under the folder, walked in full.
std::vector<std::string> Tree(const std::string& folder) {
    // Walks the folder recursively and returns full paths, sorted, so two walks can be compared
    // whatever order readdir returns. A folder that cannot be opened gives an empty list. Calling
    // Tree on a plain file therefore adds nothing, which is what ends the recursion.
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.push_back(folder + "/" + name);
        for (const std::string& inner : Tree(folder + "/" + name)) names.push_back(inner);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(NulInPaths, RefusedWithTheMethodsOwnCodeAndNoFileTouched) {
    ScriptedBridge bridge;
    const fixtures::CertSet& set = fixtures::StandardCerts();
    const std::vector<unsigned char> pfx = fixtures::MakePfx(set.user, kPassword);
    const std::string home = bridge.home.Path();
    // A real target folder exists, so a refusal in the "[@user]/out/" cases cannot come from a
    // missing folder.
    ASSERT_EQ(::mkdir((home + "/out").c_str(), 0700), 0);
    fixtures::WriteBytes(home + "/u.pfx", pfx);
    // "victim.sh" is the existing file that a name cut at the NUL would reach, through the
    // memberNo "victim.sh\0" or the DelData path "victim.sh\0.pfx". The tree comparison below
    // catches it if it is replaced or removed.
    fixtures::WriteBytes(home + "/victim.sh", {'#', '!'});
    fixtures::AddPfxToUserStore(pfx, kPassword);  // so that an export gets as far as writing
    const std::string storeRoot = bridge.home.StoreDir();
    // Snapshot taken before any request; every case is compared against this same state.
    const std::vector<std::string> filesBefore = Tree(home);

    // Each import sends the same PFX and password, so the cases differ only in mode, folder and
    // member number.
    const auto import = [&](const char* mode, const std::string& userPath, const std::string& memberNo) {
        return json{{"method", "ImportCertByMode"}, {"mima", kPassword}, {"userPfx", Base64Encode(pfx)},
                    {"mode", mode}, {"userPath", userPath}, {"memberNo", memberNo}};
    };
    // Each case pairs a request with the errorCode its method is expected to return: the imports
    // and ExportCertDlg share one code, ExportCert has another, QueryPfxUserPath and
    // ComparePfxCert share a third, and ImportIECertWithPfxFile and DelData each have their own.
    const struct {
        json request;
        const char* code;
    } cases[] = {
        {import("1", "[@user]/out/", "victim.sh" + kNul), "1212015"},
        {import("3", "[@user]/out/", "m" + kNul + "x"), "1212015"},
        {import("1", "[@user]/out" + kNul + "/new/", "m"), "1212015"},
        {{{"method", "ExportCertDlg"}, {"userPath", "[@user]/out/"}, {"memberNo", "m" + kNul},
          {"certFilter", "S_CN=Test User"}, {"pfxMima", kPassword}},
         "1212015"},
        {{{"method", "ExportCertDlg"}, {"userPath", "[@user]/out" + kNul + "/"}, {"memberNo", "m"},
          {"certFilter", "S_CN=Test User"}, {"pfxMima", kPassword}},
         "1212015"},
        {{{"method", "ExportCert"}, {"certFilter", "S_CN=Test User"}, {"userPath", "[@user]/out/x.pfx" + kNul + ".txt"},
          {"pfxMima", kPassword}},
         "1214001"},
        {{{"method", "ExportCert"}, {"certFilter", "S_CN=Test User"}, {"userPath", "[@user]/new" + kNul + "/x.pfx"},
          {"pfxMima", kPassword}},
         "1214001"},
        {{{"method", "QueryPfxUserPath"}, {"userPath", "[@user]/u.pfx" + kNul + "junk"}}, "1212010"},
        {{{"method", "ComparePfxCert"}, {"certHash", set.user.Fingerprint()}, {"certSerial", ""},
          {"userPfxPath", home + "/u.pfx" + kNul + "junk"}, {"mima", kPassword}},
         "1212010"},
        {{{"method", "ImportIECertWithPfxFile"}, {"pfxMima", kPassword}, {"userPath", home + "/u.pfx" + kNul + "x"}},
         "1212012"},
        {{{"method", "DelData"}, {"userPfxPath", home + "/victim.sh" + kNul + ".pfx"}}, "1214002"},
        {{{"method", "DelData"}, {"userPfxPath", home + "/u.pfx" + kNul}}, "1214002"},
    };
    for (const auto& c : cases) {
        // Counted before each request, so a case that added a certificate to MY shows up even if
        // an earlier case did the same.
        const std::size_t storeSize = OpenCertStore("MY")->Enumerate().size();
        const json reply = bridge.Send(c.request);
        const std::string shown = c.request.dump();
        // A reply that is not an object ends the test here, before any field is read from it.
        ASSERT_TRUE(reply.is_object()) << shown;
        EXPECT_EQ(reply["errorCode"], c.code) << shown;
        EXPECT_TRUE(bridge.ui.errors.empty()) << shown;
        EXPECT_TRUE(bridge.ui.dialogs.empty()) << shown << ": no dialog offers another place";
        EXPECT_EQ(OpenCertStore("MY")->Enumerate().size(), storeSize) << shown;
        // value() with a default lets a reply that leaves out b64pfx or result pass, while a
        // filled-in PFX or a "true" fails.
        EXPECT_EQ(reply.value("b64pfx", ""), "") << shown;
        EXPECT_EQ(reply.value("result", "false"), "false") << shown;
        // No file made, changed or removed outside the store and the log.
        std::vector<std::string> files;
        // Paths are kept only if they do not start with the store folder (rfind at 0 is a prefix
        // test) and are not under the log folder. Those two areas are left out of the comparison,
        // and every other path must match the snapshot exactly.
        for (const std::string& name : Tree(home)) {
            if (name.rfind(storeRoot, 0) != 0 && name.find("/.kovixpc") == std::string::npos) files.push_back(name);
        }
        std::vector<std::string> expected;
        for (const std::string& name : filesBefore) {
            // The snapshot goes through the same filter, so both lists are compared on the same
            // terms.
            if (name.rfind(storeRoot, 0) != 0 && name.find("/.kovixpc") == std::string::npos) expected.push_back(name);
        }
        EXPECT_EQ(files, expected) << shown;
        // Only names are compared above; this checks the bytes of u.pfx, which the DelData
        // "u.pfx\0" case and the NUL-cut read paths point at.
        EXPECT_EQ(fixtures::ReadBytes(home + "/u.pfx"), pfx) << shown;
    }
}

}  // namespace
