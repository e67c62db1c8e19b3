#include "app/stdio_bridge.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "bridge/dispatcher.h"
#include "bridge/request_parser.h"
#include "infra/encodings.h"
#include "infra/logger.h"

namespace {

// Without a window there is no portal to load again; closing ends the process.
class StdioWindow : public ClientWindow {
public:
    void NavigateToPortal() override {}
    void CloseWindow() override {
        std::fflush(stdout);
        std::exit(0);
    }
};

// Reads one line into `line`, keeping at most maxBytes of it; the rest of a
// longer line is read and counted but not kept, so no line can exhaust
// memory. Returns the line's whole length, or nothing at the end of input.
std::optional<std::size_t> ReadBoundedLine(std::istream& in, std::string& line, std::size_t maxBytes) {
    line.clear();
    std::streambuf* buffer = in.rdbuf();
    std::size_t length = 0;
    for (;;) {
        const int c = buffer->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            if (length == 0) return std::nullopt;
            return length;
        }
        if (c == '\n') return length;
        if (length++ < maxBytes) line += static_cast<char>(c);
    }
}

}  // namespace

std::u16string DefaultLogFilePath() {
    const char* home = std::getenv("HOME");
    const std::string folder = std::string(home ? home : "") + "/.kovixpc";
    std::u16string wide;
    try {
        wide = Utf8ToWide(folder);
    } catch (const std::exception&) {
        return u"";
    }
    return wide + u"/kovixpc.log";
}

int RunStdioBridge(SessionSecret& secret, UserStores& stores, Ui& ui, std::istream& in, std::ostream& out) {
    StdioWindow window;
    BridgeContext context{ui, secret, window, stores};
    // A reply is one output line.
    const ReplySink writeReply = [&out](const std::string& json) {
        out << json << '\n';
        out.flush();
    };
    std::string line;
    // One byte more than a request may have, so that the CR of a CR LF end fits.
    while (const std::optional<std::size_t> length = ReadBoundedLine(in, line, kMaxRequestBytes + 1)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (*length > kMaxRequestBytes + 1 || line.size() > kMaxRequestBytes) {
            EndWithUnexpectedError(ui, OverlongRequest(*length));
            continue;
        }
        if (!IsUtf8(line)) {
            // The page can only post valid text; a line that is not UTF-8 is no message.
            std::fprintf(stderr, "kovixpc: input line is not UTF-8; ignored\n");
            continue;
        }
        // A line of input is what the page would post as a string.
        DispatchWebMessage(context, line, writeReply);
    }
    return 0;
}
