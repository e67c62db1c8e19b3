// Messages per second through the dispatcher (log file included), the same
// through a running `kovixpc --bridge-stdio`, the floor of that work, and the
// cost of one log line.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "bridge/dispatcher.h"
#include "cert_fixtures.h"
#include "fake_ui.h"
#include "fake_web_view.h"
#include "infra/encodings.h"
#include "infra/file_handle.h"
#include "infra/logger.h"
#include "figures.h"
#include "temp_home.h"

extern char** environ;

namespace {

constexpr char kIdentifyRequest[] = R"({"method":"GetIdentifyNo","memberNo":"A123456789"})";

class BridgeFixture : public benchmark::Fixture {
public:
    void SetUp(const benchmark::State&) override {
        home = std::make_unique<TempHome>();
        LogInit(Utf8ToWide(home->LogPath()));
    }
    void TearDown(const benchmark::State&) override {
        LogInit(u"");
        home.reset();
    }
    std::unique_ptr<TempHome> home;
    FakeUi ui;
    SessionSecret secret;
    FakeClientWindow window;
    BridgeContext context{ui, secret, window, HomeStores()};
    ReplyRecorder view;
};

void Dispatch(benchmark::State& state, BridgeContext& context, ReplyRecorder& view, const std::string& request) {
    for (auto _ : state) {
        DispatchWebMessage(context, request, view.Sink());
        view.replies.clear();
    }
    state.counters["messages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK_F(BridgeFixture, GetIdentifyNo)(benchmark::State& state) {
    Dispatch(state, context, view, kIdentifyRequest);
}

BENCHMARK_F(BridgeFixture, SetCertMima)(benchmark::State& state) {
    Dispatch(state, context, view, R"({"method":"SetCertMima","mima":"correct horse battery"})");
}

BENCHMARK_F(BridgeFixture, LogLine)(benchmark::State& state) {
    const std::u16string message = u"QueryPfxCert 從接收訊息取得 userPath : /home/user/憑證/A123456789.pfx";
    for (auto _ : state) LogInfo(message);
    state.counters["lines/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The client program beside this benchmark (build/bin/kovixpc), or the one
// KOVIXPC_BINARY names.
std::string ClientProgram() {
    if (const char* named = std::getenv("KOVIXPC_BINARY")) return named;
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return {};
    std::string path(self, static_cast<std::size_t>(length));
    path.erase(path.find_last_of('/'));
    return path + "/../bin/kovixpc";
}

// GetIdentifyNo through `kovixpc --bridge-stdio` in a temporary HOME: every
// request is written up front by a thread, and each iteration reads one
// reply line, so the figure is the program's throughput, not a round trip.
void BM_StdioGetIdentifyNo(benchmark::State& state) {
    TempHome home;
    const std::string program = ClientProgram();
    if (::access(program.c_str(), X_OK) != 0) {
        state.SkipWithError("no kovixpc program to run");
        for (auto _ : state) {
        }
        return;
    }
    ::signal(SIGPIPE, SIG_IGN);  // a program that ended early must not end the benchmark
    int toChild[2], fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    char* const arguments[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--bridge-stdio"), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, program.c_str(), &actions, nullptr, arguments, environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    FILE* replies = ::fdopen(fromChild[0], "r");
    std::thread writer([&state, out = toChild[1]] {
        const std::string line = std::string(kIdentifyRequest) + "\n";
        // One more than the loop reads: the first reply is read before it.
        for (benchmark::IterationCount i = 0; i <= state.max_iterations; ++i) {
            if (!WriteAll(out, line.data(), line.size())) break;
        }
        ::close(out);
    });
    char buffer[4096];
    if (std::fgets(buffer, sizeof buffer, replies) == nullptr) state.SkipWithError("no reply");  // program started
    for (auto _ : state) {
        if (std::fgets(buffer, sizeof buffer, replies) == nullptr) {
            state.SkipWithError("no reply");
            break;
        }
    }
    std::fclose(replies);
    ::kill(child, SIGTERM);
    writer.join();
    ::waitpid(child, nullptr, 0);
    state.counters["messages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The floor of one GetIdentifyNo over standard input and output: 16 random
// bytes, one SHA-256, five lines appended to a log file (opened for each
// line, as the log is) and one reply line written to a pipe that another
// thread drains.
void BM_IdentifyFloor(benchmark::State& state) {
    TempHome home;
    const std::string log = home.Path("floor.log");
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) std::abort();
    std::thread drain([in = pipeEnds[0]] {
        char buffer[65536];
        while (::read(in, buffer, sizeof buffer) > 0) {
        }
        ::close(in);
    });
    const std::string logLine =
        "[2026/01/01 00:00:00] INFO - GetIdentifyNo 產生 identifyNo : 0123456789ABCDEF0123456789ABCDEF\r\n";
    const std::string reply =
        R"({"apiVersion":"1.0","businessNo":"00000000","errorCode":"0","errorMsg":"成功","hashKeyNo":"2",)"
        R"("identifyNo":"0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF","method":"GetIdentifyNo",)"
        R"("raFunc":"RA","verifyNo":"0123456789ABCDEF0123456789ABCDEF"})"
        "\n";
    for (auto _ : state) {
        unsigned char random[16];
        RAND_bytes(random, sizeof random);
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int digestLength = 0;
        EVP_Digest(random, sizeof random, digest, &digestLength, EVP_sha256(), nullptr);
        benchmark::DoNotOptimize(digest);
        for (int line = 0; line < 5; ++line) {
            const int file = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
            WriteAll(file, logLine.data(), logLine.size());
            ::close(file);
        }
        WriteAll(pipeEnds[1], reply.data(), reply.size());
    }
    ::close(pipeEnds[1]);
    drain.join();
    state.counters["messages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_StdioGetIdentifyNo)->UseRealTime();
BENCHMARK(BM_IdentifyFloor)->UseRealTime();

int main(int argc, char** argv) {
    return figures::RunWithFigures(
        argc, argv,
        {
            {"BridgeFixture/GetIdentifyNo", "BM_IdentifyFloor/real_time", "GetIdentifyNo in-process / floor of its work"},
            {"BM_StdioGetIdentifyNo/real_time", "BM_IdentifyFloor/real_time",
             "GetIdentifyNo over --bridge-stdio / floor of its work"},
        });
}
