#pragma once
// The browser seam for tests: the view, the engine and the main window's frame
// write every call to one journal, so the tests can read the order of a
// start-up, and the test raises their events; a recorder takes the replies
// the dispatcher hands to a page.
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/dispatcher.h"
#include "platform/browser.h"

using Journal = std::vector<std::string>;

inline std::string SizeText(const ViewSize& size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// The page as the dispatcher sees it: the replies it was handed, in order.
class ReplyRecorder {
public:
    const ReplySink& Sink() const { return sink_; }
    nlohmann::json LastReply() const { return nlohmann::json::parse(replies.back()); }
    std::vector<std::string> replies;  // serialised replies, as posted

private:
    ReplySink sink_ = [this](const std::string& json) { replies.push_back(json); };
};

class FakeBrowserView : public BrowserView {
public:
    explicit FakeBrowserView(Journal& journal) : journal_(journal) {}

    void SetZoomControlEnabled(bool enabled) override { Note(std::string("zoom ") + (enabled ? "on" : "off")); }
    void SetWebMessagesEnabled(bool enabled) override {
        Note(std::string("web messages ") + (enabled ? "on" : "off"));
    }
    void OnProcessFailed(std::function<void()> handler) override {
        Note("handler process-failed");
        processFailed = std::move(handler);
    }
    void OnNavigationCompleted(std::function<void()> handler) override {
        Note("handler navigation-completed");
        navigationCompleted = std::move(handler);
    }
    void OnWebMessageReceived(std::function<void(const PageMessage&)> handler) override {
        Note("handler web-message");
        webMessage = std::move(handler);
    }
    void OnKeyPressed(std::function<bool(Key)> handler) override {
        Note("handler key");
        keyPressed = std::move(handler);
    }
    bool Navigate(const std::string& address) override {
        Note("navigate");
        addresses.push_back(address);
        return navigateStarts;
    }
    void Prepare(const std::string& nextOrigin) override { Note("prepare " + nextOrigin); }
    void ExecuteScript(const std::string& script) override { scripts.push_back(script); }
    void PostJsonToOrigin(const std::string& json, const std::string& origin) override {
        replies.push_back({json, origin});
    }
    void SetSize(const ViewSize& size) override { Note("size " + SizeText(size)); }
    void Close() override {
        Note("close");
        ++closed;
    }

    // Raises a message as the page would post it, from the given origin.
    void Post(const std::optional<std::string>& text, const std::string& origin, const std::string& address) {
        PageMessage message;
        message.text = text;
        message.senderOrigin = origin;
        message.viewAddress = address;
        webMessage(message);
    }

    std::function<void()> processFailed;
    std::function<void()> navigationCompleted;
    std::function<void(const PageMessage&)> webMessage;
    std::function<bool(Key)> keyPressed;
    bool navigateStarts = true;
    std::vector<std::string> addresses;
    std::vector<std::string> scripts;
    struct Reply {
        std::string json;
        std::string origin;
    };
    std::vector<Reply> replies;
    int closed = 0;
    // Called with each journal entry as it is written.
    std::function<void(const std::string&)> onNote;

private:
    void Note(const std::string& entry) {
        journal_.push_back("view: " + entry);
        if (onNote) onNote(entry);
    }
    Journal& journal_;
};

class FakeBrowserEngine : public BrowserEngine {
public:
    explicit FakeBrowserEngine(Journal& journal) : journal_(journal) {}

    std::optional<std::string> AvailableVersion() override {
        journal_.push_back("engine: version");
        return version;
    }
    bool CreateEnvironment(const std::string& userDataFolder, std::function<void()> created) override {
        journal_.push_back("engine: environment " + userDataFolder);
        if (!acceptEnvironment) return false;
        pendingCreated = std::move(created);
        return true;
    }
    std::shared_ptr<BrowserView> CreateView() override {
        journal_.push_back("engine: view");
        if (failView) return nullptr;
        view = std::make_shared<FakeBrowserView>(journal_);
        if (onViewCreated) onViewCreated(*view);
        return view;
    }
    // What the main loop would do next: the environment's completion.
    void CompleteEnvironment() {
        auto created = std::exchange(pendingCreated, nullptr);
        created();
    }

    std::optional<std::string> version = "2.50.6";
    bool acceptEnvironment = true;
    bool failView = false;
    std::function<void()> pendingCreated;
    std::shared_ptr<FakeBrowserView> view;
    std::function<void(FakeBrowserView&)> onViewCreated;

private:
    Journal& journal_;
};

class FakeHostWindow : public HostWindow {
public:
    explicit FakeHostWindow(Journal& journal) : journal_(journal) {}

    void SetHandlers(std::function<void()> size, std::function<void()> close) override {
        onSize = std::move(size);
        onClose = std::move(close);
    }
    void SetTitle(const std::string& title) override { journal_.push_back("window: title " + title); }
    void SetSize(int width, int height) override {
        journal_.push_back("window: size " + std::to_string(width) + "x" + std::to_string(height));
    }
    void SetMinimumSize(int width, int height) override {
        journal_.push_back("window: minimum " + std::to_string(width) + "x" + std::to_string(height));
    }
    void SetIcon() override { journal_.push_back("window: icon"); }
    ViewSize ClientSize() const override { return clientSize; }
    void Show() override { journal_.push_back("window: show"); }
    // Tasks wait until the test runs them (RunPosted), as the loop's events.
    void PostToLoop(std::function<void()> task) override {
        const std::lock_guard<std::mutex> lock(postedLock_);
        posted_.push_back(std::move(task));
        postedChanged_.notify_all();
    }
    // Waits for `count` posted tasks (from whatever thread posts them) and runs
    // each on this thread, in order.
    void RunPosted(int count = 1) {
        for (int i = 0; i < count; ++i) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> lock(postedLock_);
                if (!postedChanged_.wait_for(lock, std::chrono::seconds(60), [this] { return !posted_.empty(); })) {
                    ADD_FAILURE() << "nothing was posted to the loop";
                    return;
                }
                task = std::move(posted_.front());
                posted_.pop_front();
            }
            task();
        }
    }
    // The test's script runs as the loop's events; the loop then waits for its end.
    void RunModalLoop() override {
        journal_.push_back("window: loop");
        running = true;
        if (whileRunning) whileRunning();
        running = false;
        journal_.push_back(ended ? "window: loop ended" : "window: loop left running");
    }
    void EndModalLoop() override {
        journal_.push_back("window: end loop");
        ended = true;
    }
    void Destroy() override { journal_.push_back("window: destroy"); }

    ViewSize clientSize{460, 620};
    std::function<void()> whileRunning;
    std::function<void()> onSize;
    std::function<void()> onClose;
    bool running = false;
    bool ended = false;

private:
    Journal& journal_;
    std::mutex postedLock_;
    std::condition_variable postedChanged_;
    std::deque<std::function<void()>> posted_;
};
