#pragma once
// The web view as the bridge sees it: a view that takes a reply as JSON text,
// and a received message that may or may not hold a string.
#include <optional>
#include <string>

class WebView {
public:
    virtual ~WebView() = default;
    // Hands the reply object to the page; the page receives the parsed object.
    virtual void PostWebMessageAsJson(const std::u16string& json) = 0;
};

class WebMessageArgs {
public:
    virtual ~WebMessageArgs() = default;
    // The posted text when the page posted a string; nothing otherwise.
    virtual std::optional<std::u16string> TryGetWebMessageAsString() const = 0;
};
