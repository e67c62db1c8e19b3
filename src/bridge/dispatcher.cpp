/*
 * Turns the text of one web message into a call to its handler and at most one reply.
 * DispatchWebMessage parses the text, finds the method name in MethodTable by exact match, and
 * runs that handler with the shared BridgeContext. It posts the handler's reply, if any, through
 * the sink; an unknown method is only logged. Any exception ends the run through the UI's
 * last-resort error. Once parsing has succeeded, the request's strings are wiped on every way out.
 */
#include "bridge/dispatcher.h"

#include <cstdio>
#include <exception>

#include "bridge/methods.h"
#include "bridge/request_parser.h"
#include "core/kovix_exception.h"
#include "infra/encodings.h"
#include "infra/logger.h"

using nlohmann::json;

namespace {

// For a non-object request or a missing member it returns a static null, so any member of any
// request can be asked for. Calling get<std::string>() on that null throws, which the dispatcher
// turns into the error end.
const json& MemberValue(const json& request, const char* name) {
    static const json null;
    if (!request.is_object()) return null;
    const auto it = request.find(name);
    return it == request.end() ? null : *it;
}

// An exception's description widened for the log and the error box. It is
// normally Big5 (or ASCII); a description that is not is widened byte by
// byte, so that reporting one error can never raise another.
std::u16string WidenDescription(const char* description) { return WidenLeniently(description ? description : ""); }

// Request values may hold passwords: wipe them before the memory is released.
// An explicit list, not recursion: the request's depth is the page's choice.
void CleanseStrings(json& request) {
    // Walks the tree with a stack of pointers. The pointers stay valid because values are only
    // changed in place and never added or removed.
    std::vector<json*> pending{&request};
    while (!pending.empty()) {
        json& value = *pending.back();
        pending.pop_back();
        if (value.is_string()) {
            CleansePassword(value.get_ref<std::string&>());
        } else if (value.is_structured()) {
            for (json& element : value) pending.push_back(&element);
        }
    }
}

// The destructor runs when DispatchWebMessage's try block is left, whether by a return or by an
// exception, and before the catch handler runs.
struct RequestWiper {
    json& request;
    ~RequestWiper() { CleanseStrings(request); }
};

// Logs first, since ShowErrorAndQuit may not return (StandardErrorUi exits the process).
void EndWithError(Ui& ui, const std::u16string& text) {
    LogError(text);
    ui.ShowErrorAndQuit(text);
}

}  // namespace

// Throws when the member is missing or is not a string.
std::string BridgeMessage::Member(const char* name) const {
    return MemberValue(request, name).get<std::string>();
}

bool BridgeMessage::HasMember(const char* name) const {
    return request.is_object() && request.contains(name);
}

bool BridgeMessage::MemberHoldsNul(const char* name) const {
    const json& value = MemberValue(request, name);
    return value.is_string() && ContainsNul(value.get_ref<const std::string&>());
}

// The third field sends a handler's reply to the hidden log mode in PostReply.
const std::vector<MethodEntry>& MethodTable() {
    static const std::vector<MethodEntry> table = {
        {"GetVersion", GetVersion, false},
        {"GetIdentifyNo", GetIdentifyNo, false},
        {"QueryIECert", QueryIECert, true},
        {"GetIECertInfo", GetIECertInfo, true},
        {"QueryPfxCert", QueryPfxCert, true},
        {"ChangePfxMima", ChangePfxMima, false},
        {"CompareIECert", CompareIECert, true},
        {"ComparePfxCert", ComparePfxCert, true},
        {"QueryPfxUserPath", QueryPfxUserPath, true},
        {"GetPfxCertInfo", GetPfxCertInfo, true},
        {"SetCertMima", SetCertMima, false},
        {"ImportIECertWithPfxFile", ImportIECertWithPfxFile, false},
        {"ImportCertByMode", ImportCertByMode, false},
        {"ExportCertDlg", ExportCertDlg, false},
        {"ExportCert", ExportCert, false},
        {"SelectFilePath", SelectFilePath, false},
        {"SelectFolderPath", SelectFolderPath, false},
        {"GenIdentifyNo", GenIdentifyNo, false},
        {"Logout", Logout, false},
        {"DelData", DelData, false},
        {"Close", Close, false},
    };
    return table;
}

void DispatchWebMessage(BridgeContext& context, const std::string& text, const ReplySink& sender) {
    try {
        json request = ParseRequest(Utf8ToWide(text));
        const RequestWiper wiper{request};
        // A missing or non-string method throws here, so such a request never reaches the lookup.
        const std::string method = MemberValue(request, "method").get<std::string>();
        // Request values are UTF-8 (the parser's output), so they are widened as such.
        const std::u16string wmethod = Utf8ToWide(method);
        LogInfo(u"已接收訊息，將執行 method : " + wmethod);
        for (const MethodEntry& entry : MethodTable()) {
            // Returning at the first match means each message runs at most one handler and posts
            // at most one reply.
            if (method == entry.name) {
                BridgeMessage message{request, method, wmethod};
                const std::optional<Reply> reply = entry.handler(context, message);
                if (reply) PostReply(sender, wmethod, *reply, entry.hiddenReplyLog ? ReplyLog::Hidden : ReplyLog::Full);
                return;
            }
        }
        LogError(wmethod + u" 不支援的method");
        // Standard error may end up in the system journal: the method only,
        // never the rest of the message, which may hold passwords.
        std::fprintf(stderr, "Unexpected message from main page:%s\n", CutForLog(method).c_str());
    } catch (...) {
        // Catches throws from parsing, from handlers and from PostReply alike.
        EndWithError(context.ui, CurrentErrorText(WidenDescription));
    }
}

void EndWithUnexpectedError(Ui& ui, const std::exception& why) {
    EndWithError(ui, u"發生非預期錯誤: " + WidenDescription(why.what()));
}

std::string SerializeReply(const json& reply) {
    // Compact, members sorted by name, non-ASCII as raw UTF-8; invalid UTF-8 throws.
    return reply.dump();
}

// Serializing comes first, so a reply that cannot be serialized throws before anything is logged
// or sent. In hidden mode, at() throws when errorCode or errorMsg is missing from the body.
void PostReply(const ReplySink& sender, const std::u16string& wmethod, const Reply& reply, ReplyLog mode) {
    const std::string serialized = SerializeReply(reply.body);
    const std::u16string text = Utf8ToWide(serialized);
    if (mode == ReplyLog::Full) {
        LogReply(wmethod, text);
    } else {
        LogReplyHidden(wmethod);
        if (reply.loggedUserPath) LogField(wmethod, kReturned, u"userPath", Big5ToWide(*reply.loggedUserPath));
        LogField(wmethod, kReturned, u"errorCode", Utf8ToWide(reply.body.at("errorCode").get<std::string>()));
        LogField(wmethod, kReturned, u"errorMsg", Utf8ToWide(reply.body.at("errorMsg").get<std::string>()));
    }
    sender(serialized);
}

// The code is sent as a decimal string, so -5 becomes "-5" and not a JSON number.
void SetResultMembers(json& reply, const OperationResult& result) {
    reply["errorCode"] = std::to_string(result.code);
    reply["errorMsg"] = result.MessageUtf8();
}

json ReplyWithResult(const BridgeMessage& message, const OperationResult& outcome) {
    json reply = json::object();
    reply["method"] = message.method;
    SetResultMembers(reply, outcome);
    return reply;
}

void LogField(const std::u16string& wmethod, const std::u16string& action, const std::u16string& key,
              const std::u16string& value) {
    LogInfo(wmethod + u" " + action + u" " + key + u" : " + value);
}

void LogReply(const std::u16string& wmethod, const std::u16string& replyText) {
    LogInfo(wmethod + u" 將回傳訊息 : " + replyText);
}

void LogReplyHidden(const std::u16string& wmethod) {
    LogInfo(wmethod + u" 將回傳訊息，此處不顯示完整回傳訊息內容");
}
