#include "bridge/request_parser.h"

using nlohmann::json;

namespace {

// The parser's own kind of error, from its documented ids; the parser's
// message is not used, as it quotes the text read last.
const char* ParseErrorKind(int id) {
    switch (id) {
        case 101: return "syntax error";
        case 102: return "invalid \\u escape";
        case 103: return "invalid code point";
        default: return "parse error";
    }
}

}  // namespace

std::size_t Utf8Length(const std::u16string& text) {
    std::size_t length = 0;
    for (const char16_t unit : text) {
        // A surrogate pair is four bytes, two for each half.
        length += unit < 0x80 ? 1 : unit < 0x800 || (unit >= 0xD800 && unit <= 0xDFFF) ? 2 : 3;
    }
    return length;
}

MalformedRequest OverlongRequest(std::size_t length) {
    return MalformedRequest("request text of " + std::to_string(length) + " bytes is longer than " +
                            std::to_string(kMaxRequestBytes));
}

json ParseRequest(const std::u16string& text) {
    const std::size_t length = Utf8Length(text);
    if (length > kMaxRequestBytes) throw OverlongRequest(length);
    // The depth is that of the container being opened: 0 for the request itself.
    const json::parser_callback_t limitDepth = [](int depth, json::parse_event_t event, json&) {
        if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
            depth >= kMaxRequestDepth) {
            throw MalformedRequest("request nested deeper than " + std::to_string(kMaxRequestDepth) + " levels");
        }
        return true;
    };
    try {
        return json::parse(text, limitDepth);
    } catch (const json::parse_error& e) {
        throw MalformedRequest(std::string(ParseErrorKind(e.id)) + " at byte " + std::to_string(e.byte) +
                               " (parse error " + std::to_string(e.id) + ")");
    }
}
