#pragma once
// The outcome of one bridge operation: a code (0 = success) and a Big5 message.
#include <cstdint>
#include <string>

namespace ResultCode {
inline constexpr int32_t Success = 0;
inline constexpr int32_t Exception = 9999;
inline constexpr int32_t ParameterError = 1211000;
inline constexpr int32_t IdentifyNoFailed = 1212001;
inline constexpr int32_t NoFile = 1212010;
inline constexpr int32_t NoReadPermission = 1212011;
inline constexpr int32_t PfxReadFailed = 1212012;
inline constexpr int32_t PfxWrongPassword = 1212013;
inline constexpr int32_t PfxParseFailed = 1212014;
inline constexpr int32_t SavePathInvalid = 1212015;
inline constexpr int32_t UserCancelled = 1213000;
inline constexpr int32_t FileWriteFailed = 1214001;
inline constexpr int32_t DeleteFailed = 1214002;
inline constexpr int32_t CreateFolderFailed = 1214003;
inline constexpr int32_t Base64DecodeFailed = 1214010;
inline constexpr int32_t OpenMyStoreFailed = 1214100;
inline constexpr int32_t OpenCaStoreFailed = 1214101;
inline constexpr int32_t OpenRootStoreFailed = 1214102;
inline constexpr int32_t FilterNoMatch = 1214104;
inline constexpr int32_t CertMismatch = 1214105;
inline constexpr int32_t KeyNotExportable = 1214108;
inline constexpr int32_t CertNotInStore = 1214109;
inline constexpr int32_t PfxCompareFailed = 1214110;
inline constexpr int32_t ChangePasswordFailed = 1214111;
}  // namespace ResultCode

// The Big5 message of a code of the table; "" for a code outside it.
const std::string& ResultMessage(int32_t code);
// The same message in UTF-8.
const std::string& ResultMessageUtf8(int32_t code);

struct OperationResult {
    int32_t code = ResultCode::Success;
    std::string message = ResultMessage(ResultCode::Success);

    // Sets the code and its message from the table.
    void Set(int32_t newCode) {
        code = newCode;
        message = ResultMessage(newCode);
    }
    bool Ok() const { return code == ResultCode::Success; }
    // A result holding the code and its message.
    static OperationResult Of(int32_t newCode) {
        OperationResult result;
        result.Set(newCode);
        return result;
    }
    // The message in UTF-8, as a reply carries it. Throws std::runtime_error
    // when a message that is not the table's is not Big5.
    std::string MessageUtf8() const;
};
