/*
 * Maps each result code to its message, kept as one UTF-8 table and a Big5 copy built from it on
 * first use, both function-local statics. ResultMessage serves the Big5 text an OperationResult
 * holds, and ResultMessageUtf8 the UTF-8 text. MessageUtf8 takes the UTF-8 entry directly when the
 * held message still equals the code's Big5 message, and converts the held text otherwise.
 */
#include "core/operation_result.h"

#include <map>

#include "core/text_conversion.h"

namespace {

// Written in UTF-8 here; also held as Big5 like every narrow message, and as
// UTF-8 for the replies, which need no conversion then.
const std::map<int32_t, std::string>& Utf8Messages() {
    using namespace ResultCode;
    // Built once, on the first call; C++ makes that first initialisation safe across threads.
    static const std::map<int32_t, std::string> utf8 = {
        {Success, "成功"},
        {Exception, "例外"},
        {ParameterError, "參數錯誤"},
        {IdentifyNoFailed, "產生IdentifyNo失敗"},
        {NoFile, "無檔案"},
        {NoReadPermission, "無讀取檔案權限"},
        {PfxReadFailed, "讀取PFX檔案失敗"},
        {PfxWrongPassword, "輸入PFX檔案密碼錯誤"},
        {PfxParseFailed, "解析PFX檔案失敗"},
        {SavePathInvalid, "儲存檔案路徑有誤或資料夾不存在"},
        {UserCancelled, "使用者取消"},
        {FileWriteFailed, "開啟檔案寫入資料失敗"},
        {DeleteFailed, "刪除資料失敗"},
        {CreateFolderFailed, "建立目錄失敗"},
        {Base64DecodeFailed, "Base64解碼失敗"},
        {OpenMyStoreFailed, "開啟IE 個人憑證儲存區失敗"},
        {OpenCaStoreFailed, "開啟IE CA憑證儲存區失敗"},
        {OpenRootStoreFailed, "開啟IE ROOT憑證儲存區失敗"},
        {FilterNoMatch, "比對憑證過濾條件失敗"},
        {CertMismatch, "本機憑證與伺服器端憑證不一致，請重新瀏覽檔案"},
        {KeyNotExportable, "系統certStore中私鑰被標記不可匯出或無私鑰"},
        {CertNotInStore, "Windows CertStore中找不到所屬用戶憑證"},
        {PfxCompareFailed, "比對 PFX 憑證失敗, 請檢查輸入密碼及檔案"},
        {ChangePasswordFailed, "變更 PFX 憑證密碼失敗"},
    };
    return utf8;
}

const std::string& Find(const std::map<int32_t, std::string>& messages, int32_t code) {
    // A code outside the table gets a reference to this static empty string, so every caller may
    // keep the returned reference.
    static const std::string none;
    const auto it = messages.find(code);
    return it == messages.end() ? none : it->second;
}

}  // namespace

const std::string& ResultMessage(int32_t code) {
    // Big5Text throws when a message cannot be converted; the static then stays uninitialised, and
    // the next call tries again.
    static const std::map<int32_t, std::string> big5 = [] {
        std::map<int32_t, std::string> messages;
        for (const auto& [code, text] : Utf8Messages()) messages[code] = Big5Text(text.c_str());
        return messages;
    }();
    return Find(big5, code);
}

const std::string& ResultMessageUtf8(int32_t code) { return Find(Utf8Messages(), code); }

std::string OperationResult::MessageUtf8() const {
    // The table's own text unless the message was set some other way.
    if (message == ResultMessage(code)) return ResultMessageUtf8(code);
    return Big5ToUtf8(message);
}
