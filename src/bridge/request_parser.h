#pragma once
// Turns the text of a web message into the request object. The text comes
// from the page and is not trusted: a text too long or nested too deeply is
// refused before it costs memory or stack, and a syntax error is described by
// its position and kind only, as the text may hold a password.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <stdexcept>
#include <string>

// Longer request texts (counted in UTF-8 bytes) are malformed requests.
inline constexpr std::size_t kMaxRequestBytes = 16 * 1024 * 1024;
// No portal request nests objects and arrays deeper than this.
inline constexpr int kMaxRequestDepth = 64;

// Why a request text is not a request; what() never quotes the text.
class MalformedRequest : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The UTF-8 length of UTF-16 text, counted without converting it.
std::size_t Utf8Length(const std::u16string& text);

// Parses strict JSON. Throws MalformedRequest for a text over
// kMaxRequestBytes, nesting deeper than kMaxRequestDepth, or a syntax error.
nlohmann::json ParseRequest(const std::u16string& text);

// The description of an over-long request, for a caller that never holds
// the whole text.
MalformedRequest OverlongRequest(std::size_t length);
