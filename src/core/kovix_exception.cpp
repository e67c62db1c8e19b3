#include "core/kovix_exception.h"

#include "core/text_conversion.h"

namespace {
std::string Utf8OrEmpty(const std::u16string& text) {
    try {
        return WideToUtf8(text);
    } catch (const std::exception&) {
        return {};
    }
}
}  // namespace

KovixException::KovixException(std::u16string message)
    : message_(std::move(message)), utf8Message_(Utf8OrEmpty(message_)) {}
