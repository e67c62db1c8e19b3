#pragma once
// The web view seam for tests: replies are recorded, messages are scripted.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "infra/encodings.h"
#include "platform/web_view.h"

class FakeWebView : public WebView {
public:
    void PostWebMessageAsJson(const std::u16string& json) override { replies.push_back(WideToUtf8(json)); }
    nlohmann::json LastReply() const { return nlohmann::json::parse(replies.back()); }
    std::vector<std::string> replies;  // serialised replies, as posted
};

class FakeMessageArgs : public WebMessageArgs {
public:
    // A message the page posted as a string.
    static FakeMessageArgs String(const std::string& utf8) { return FakeMessageArgs(Utf8ToWide(utf8)); }
    static FakeMessageArgs Wide(std::u16string text) { return FakeMessageArgs(std::move(text)); }
    // A message the page posted as some other JSON value.
    static FakeMessageArgs NotString() { return FakeMessageArgs(std::nullopt); }
    std::optional<std::u16string> TryGetWebMessageAsString() const override { return text_; }

private:
    explicit FakeMessageArgs(std::optional<std::u16string> text) : text_(std::move(text)) {}
    std::optional<std::u16string> text_;
};
