/*
 * Builds an exception's UTF-8 form once, at construction, and turns whichever exception is being
 * handled into a report text by rethrowing it.
 */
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

// utf8Message_ is built from the member message_, not from the moved-from parameter; this works
// because message_ is declared first and so is initialised first.
KovixException::KovixException(std::u16string message)
    : message_(std::move(message)), utf8Message_(Utf8OrEmpty(message_)) {}

std::u16string CurrentErrorText(std::u16string (*widen)(const char* description)) {
    try {
        // A bare throw rethrows the exception being handled; called outside a catch block it ends
        // the program through std::terminate.
        throw;
    } catch (const KovixException& error) {
        return u"發生錯誤: " + error.Message();
    } catch (const std::exception& error) {
        return u"發生非預期錯誤: " + widen(error.what());
    } catch (...) {
        return u"發生非預期的未知錯誤";
    }
}
