// Messages per second through the dispatcher (log file included) and the cost
// of one log line.
#include <benchmark/benchmark.h>

#include "bridge/dispatcher.h"
#include "fake_ui.h"
#include "fake_web_view.h"
#include "infra/encodings.h"
#include "infra/logger.h"
#include "temp_home.h"

namespace {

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
    BridgeContext context{ui, secret, window};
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
    Dispatch(state, context, view, R"({"method":"GetIdentifyNo","memberNo":"A123456789"})");
}

BENCHMARK_F(BridgeFixture, SetCertMima)(benchmark::State& state) {
    Dispatch(state, context, view, R"({"method":"SetCertMima","mima":"correct horse battery"})");
}

BENCHMARK_F(BridgeFixture, LogLine)(benchmark::State& state) {
    const std::u16string message = u"QueryPfxCert 從接收訊息取得 userPath : /home/user/憑證/A123456789.pfx";
    for (auto _ : state) LogInfo(message);
    state.counters["lines/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}


}  // namespace

BENCHMARK_MAIN();
