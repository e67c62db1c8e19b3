// The bridge's message dispatcher. Each input line is the text of one web
// message, dispatched in turn as the stdio bridge does, with the fake UI, web
// view and window at the seams. Every input starts from the same HOME inside
// the fuzzer's folder (PFX files, a filled certificate store, the log), and
// the process can touch no file outside that folder (file_confinement.h).
//
// Oracle: every reply posted is one JSON object naming its method, and a
// message gets at most one reply.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bridge/dispatcher.h"
#include "bridge/session_secret.h"
#include "cert_fixtures.h"
#include "fake_ui.h"
#include "fake_web_view.h"
#include "file_confinement.h"
#include "infra/encodings.h"
#include "infra/logger.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxMessages = 8;

// The HOME every input starts from, kept in memory. Restoring it changes
// only what the last input changed: removing a folder is slow under the
// confinement, and most inputs leave the folders alone.
class HomeTemplate {
public:
    void Capture(const std::string& home) {
        home_ = home;
        for (const fs::directory_entry& item : fs::recursive_directory_iterator(home)) {
            Item saved{fs::relative(item.path(), home).string(), item.is_directory(), {}, 0};
            saved.mode = static_cast<mode_t>(fs::status(item.path()).permissions()) & 07777;
            if (!saved.folder) saved.bytes = fixtures::ReadBytes(item.path().string());
            items_.push_back(std::move(saved));
        }
        for (const Item& item : items_) known_[item.relative] = &item;
    }

    void Restore() const {
        RemoveUnknown(home_, "");
        for (const Item& item : items_) {  // parents come before their contents
            const std::string path = home_ + "/" + item.relative;
            struct stat info {};
            const bool exists = ::lstat(path.c_str(), &info) == 0;
            if (exists && (info.st_mode & 07777) == item.mode &&
                (item.folder ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode) && Unchanged(path, item.bytes))) {
                continue;
            }
            if (exists) fs::remove_all(path);
            if (item.folder) {
                if (::mkdir(path.c_str(), item.mode) != 0) Abort(path);
                continue;
            }
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, item.mode);
            if (fd < 0 || ::write(fd, item.bytes.data(), item.bytes.size()) != static_cast<ssize_t>(item.bytes.size()))
                Abort(path);
            ::close(fd);
        }
    }

private:
    struct Item {
        std::string relative;
        bool folder;
        std::vector<unsigned char> bytes;
        mode_t mode;
    };

    static bool Unchanged(const std::string& path, const std::vector<unsigned char>& bytes) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        std::vector<unsigned char> now(bytes.size() + 1);
        const ssize_t got = ::read(fd, now.data(), now.size());
        ::close(fd);
        return got == static_cast<ssize_t>(bytes.size()) && std::equal(bytes.begin(), bytes.end(), now.begin());
    }

    void RemoveUnknown(const std::string& folder, const std::string& relative) const {
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            const std::string name = (relative.empty() ? "" : relative + "/") + entry.path().filename().string();
            const auto known = known_.find(name);
            if (known == known_.end()) {
                fs::remove_all(entry.path());
            } else if (known->second->folder && entry.is_directory() && !entry.is_symlink()) {
                RemoveUnknown(entry.path().string(), name);
            }
        }
    }

    [[noreturn]] static void Abort(const std::string& path) {
        std::fprintf(stderr, "fuzz_dispatcher: cannot restore %s\n", path.c_str());
        std::abort();
    }
    std::string home_;
    std::vector<Item> items_;
    std::map<std::string, const Item*> known_;
};

struct Harness {
    std::string home;
    std::string folder;  // the working folder libFuzzer was started in
    HomeTemplate start;
    FakeUi ui;
    SessionSecret secret;
    FakeClientWindow window;
    BridgeContext context{ui, secret, window, HomeStores()};
};
Harness* harness = nullptr;

void MakeHome(const std::string& home) {
    using namespace fixtures;
    const CertSet& set = StandardCerts();
    fs::create_directories(home + "/out");
    WriteBytes(home + "/u.pfx", MakePfx(set.user, "1234", {&set.intermediate, &set.root}));
    WriteBytes(home + "/legacy.pfx", MakePfx(set.user, "1234", {&set.intermediate}, PfxStyle::Legacy));
    WriteBytes(home + "/other.pfx", MakePfx(set.other, ""));
    AddPfxToUserStore(MakePfx(set.user, "1234", {&set.intermediate, &set.root}), "1234");
    AddPfxToUserStore(MakePfx(set.expired, "1234"), "1234", /*exportable=*/false);
}

// The message as the page posts it: the input's bytes when they are UTF-8,
// otherwise read as UTF-16 code units; nothing when those hold a lone
// surrogate, which the client drops before the dispatcher.
std::optional<std::string> MessageText(const std::string& bytes) {
    if (IsUtf8(bytes)) return bytes;
    std::u16string units;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                       static_cast<unsigned char>(bytes[i + 1]) << 8);
    }
    try {
        return WideToUtf8(units);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void CheckReply(const std::string& reply) {
    const nlohmann::json parsed = nlohmann::json::parse(reply, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("method") || !parsed["method"].is_string()) {
        std::fprintf(stderr, "fuzz_dispatcher: reply is not a JSON object naming its method: %s\n", reply.c_str());
        std::abort();
    }
}

// One message through the dispatcher; false when the client would have ended.
bool Dispatch(const std::string& line) {
    const std::optional<std::string> text = MessageText(line);
    if (!text) return true;
    ReplyRecorder view;
    DispatchWebMessage(harness->context, *text, view.Sink());
    if (view.replies.size() > 1) {
        std::fprintf(stderr, "fuzz_dispatcher: %zu replies to one message\n", view.replies.size());
        std::abort();
    }
    for (const std::string& reply : view.replies) CheckReply(reply);
    return harness->ui.errors.empty() && !harness->window.closed;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string folder = FuzzFolderFromEnvironment();
    harness = new Harness;
    harness->home = folder + "/home";
    harness->folder = fs::current_path().string();
    fs::remove_all(harness->home);
    fs::create_directory(harness->home);
    ::chmod(harness->home.c_str(), 0700);
    setenv("HOME", harness->home.c_str(), 1);
    setenv("XDG_DATA_HOME", (harness->home + "/.local/share").c_str(), 1);
    setenv("TZ", "CST-8", 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("XDG_RUNTIME_DIR");
    MakeHome(harness->home);
    LogInit(Utf8ToWide(harness->home + "/.kovixpc/kovixpc.log"));
    harness->start.Capture(harness->home);

    ConfineFileAccessTo(folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    harness->start.Restore();
    harness->secret.Clear();
    harness->ui = FakeUi();
    harness->window.closed = false;
    // Relative paths in messages land in HOME; libFuzzer's own relative paths
    // (corpus, artifacts) need its folder back afterwards.
    if (::chdir(harness->home.c_str()) != 0) std::abort();

    const std::string input(reinterpret_cast<const char*>(data), size);
    std::size_t from = 0;
    for (std::size_t count = 0; count < kMaxMessages && from <= input.size(); ++count) {
        std::size_t end = input.find('\n', from);
        if (end == std::string::npos) end = input.size();
        if (!Dispatch(input.substr(from, end - from))) break;
        from = end + 1;
    }
    if (::chdir(harness->folder.c_str()) != 0) std::abort();
    return 0;
}
