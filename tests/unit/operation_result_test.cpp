/*
 * Checks that each result code's message reads the same in its Big5 form converted to UTF-8 as in
 * its UTF-8 form, and that OperationResult::Set picks up that message. The second test shows that
 * MessageUtf8 converts whatever is in the message field from Big5, so a hand-set message wins,
 * even after the code is changed.
 */
#include "core/operation_result.h"

#include <gtest/gtest.h>

#include "core/text_conversion.h"

namespace {

using namespace ResultCode;

TEST(OperationResult, EveryMessageReadsTheSameInBig5AndUtf8) {
    for (const int32_t code : {Success, Exception, ParameterError, IdentifyNoFailed, NoFile, NoReadPermission,
                               PfxReadFailed, PfxWrongPassword, PfxParseFailed, SavePathInvalid, UserCancelled,
                               FileWriteFailed, DeleteFailed, CreateFolderFailed, Base64DecodeFailed,
                               OpenMyStoreFailed, OpenCaStoreFailed, OpenRootStoreFailed, FilterNoMatch,
                               CertMismatch, KeyNotExportable, CertNotInStore, PfxCompareFailed,
                               ChangePasswordFailed}) {
        SCOPED_TRACE(code);
        EXPECT_FALSE(ResultMessageUtf8(code).empty());
        EXPECT_EQ(Big5ToUtf8(ResultMessage(code)), ResultMessageUtf8(code));
        OperationResult result;
        result.Set(code);
        EXPECT_EQ(result.MessageUtf8(), ResultMessageUtf8(code));
    }
    // A code that is not in the table gives an empty UTF-8 message rather than an error.
    EXPECT_EQ(ResultMessageUtf8(42), "");
    EXPECT_EQ(ResultMessageUtf8(KeyNotExportable), "系統certStore中私鑰被標記不可匯出或無私鑰");
}

TEST(OperationResult, AMessageSetBesideTheTableIsConvertedFromBig5) {
    OperationResult result;
    result.Set(FilterNoMatch);
    result.message = Utf8ToBig5("另一個訊息");
    EXPECT_EQ(result.MessageUtf8(), "另一個訊息");
    // The message is left as it was, so the text below shows MessageUtf8 reads the message field,
    // not the code.
    result.code = Success;  // the code changed without its message
    EXPECT_EQ(result.MessageUtf8(), "另一個訊息");
}

}  // namespace
