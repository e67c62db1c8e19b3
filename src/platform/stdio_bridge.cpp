/*
 * Runs the message dispatcher over two streams in place of a page: each input line becomes a
 * message holding that line as a posted string, and each reply the dispatcher posts is written to
 * the output as one UTF-8 line. Lines are taken in order, one dispatch at a time, until the input
 * ends. The log path is built from HOME.
 */
#include "platform/stdio_bridge.h"

#include <cstdlib>
#include <string>

#include "bridge/dispatcher.h"
#include "infra/encodings.h"
#include "infra/logger.h"

namespace {

class StdioWebView : public WebView {
public:
    explicit StdioWebView(std::ostream& out) : out_(out) {}
    void PostWebMessageAsJson(const std::u16string& json) override {
        out_ << WideToUtf8(json) << '\n';
        // Each reply is flushed at once, so a reader waiting for a line gets it while the input
        // stays open.
        out_.flush();
    }

private:
    std::ostream& out_;
};

// A line of input is what the page would post as a string.
class StdioMessage : public WebMessageArgs {
public:
    explicit StdioMessage(std::u16string text) : text_(std::move(text)) {}
    std::optional<std::u16string> TryGetWebMessageAsString() const override { return text_; }

private:
    std::u16string text_;
};

}  // namespace

std::u16string DefaultLogFilePath() {
    const char* home = std::getenv("HOME");
    // With HOME unset the folder is "/.kovixpc".
    const std::string folder = std::string(home ? home : "") + "/.kovixpc";
    std::u16string wide;
    try {
        wide = Utf8ToWide(folder);
    } catch (const std::exception&) {
        // When the folder is not valid UTF-8, the path is empty.
        return u"";
    }
    return wide + u"/kovixpc.log";
}

int RunStdioBridge(std::istream& in, std::ostream& out) {
    StdioWebView view(out);
    std::string line;
    while (std::getline(in, line)) {
        // A Windows line end is taken as a plain one.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::u16string text;
        try {
            text = Utf8ToWide(line);
        } catch (const std::exception&) {
            // The page can only post valid text; a line that is not UTF-8 is no message.
            std::fprintf(stderr, "kovixpc: input line is not UTF-8; ignored\n");
            continue;
        }
        DispatchWebMessage(view, StdioMessage(std::move(text)));
    }
    // The status is 0 however the input ended.
    return 0;
}
