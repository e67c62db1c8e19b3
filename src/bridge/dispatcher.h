#pragma once
// Receives the portal page's web messages, runs the named operation, and
// logs and posts the reply it returns.
#include <nlohmann/json.hpp>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/bridge_context.h"
#include "core/operation_result.h"

// Hands a reply, JSON text in UTF-8, to the page that sent the message.
using ReplySink = std::function<void(const std::string& json)>;

// Everything that belongs to one web message.
struct BridgeMessage {
    const nlohmann::json& request;
    std::string method;       // as received (UTF-8)
    std::u16string wmethod;   // for log lines

    // A request member as a string; a missing or non-string member throws the
    // JSON library's type error.
    std::string Member(const char* name) const;
    bool HasMember(const char* name) const;
    // True when the member is a string holding a NUL character, which no
    // path or file name may hold; never throws.
    bool MemberHoldsNul(const char* name) const;
};

// What a method answers: the reply object and, for a method whose log hides
// the reply, the Big5 path the log names in its place (when it names one).
struct Reply {
    nlohmann::json body;
    std::optional<std::string> loggedUserPath = std::nullopt;
};

// A method's work; nothing for the methods that are not answered.
using MethodHandler = std::optional<Reply> (*)(BridgeContext&, BridgeMessage&);

// The methods in the order their names are tested. A hidden reply log keeps
// the reply text (certificates, summaries, paths) out of the log.
struct MethodEntry {
    const char* name;
    MethodHandler handler;
    bool hiddenReplyLog;
};
const std::vector<MethodEntry>& MethodTable();

// Runs the request a page posted as a string (UTF-8 text); its reply, if
// any, goes to sender.
void DispatchWebMessage(BridgeContext& context, const std::string& text, const ReplySink& sender);

// Ends a message the way any standard exception does (a malformed request
// among them): "發生非預期錯誤: " and the description are logged and shown,
// and the program quits. Also for a message that could not be taken in at
// all, such as a stdio line too long to hold.
void EndWithUnexpectedError(Ui& ui, const std::exception& why);

enum class ReplyLog { Full, Hidden };

// Serialises the reply (compact, sorted, raw UTF-8), logs it and posts it.
// In hidden mode the log shows, instead of the reply text, the Big5 path
// (when one is given) and the reply's errorCode and errorMsg.
void PostReply(const ReplySink& sender, const std::u16string& wmethod, const Reply& reply, ReplyLog mode);

// A reply holding "method" and, from the outcome, "errorCode" and "errorMsg".
nlohmann::json ReplyWithResult(const BridgeMessage& message, const OperationResult& outcome);
void SetResultMembers(nlohmann::json& reply, const OperationResult& result);

// Log actions of LogField.
inline const std::u16string kTakenFromMessage = u"從接收訊息取得";
inline const std::u16string kGenerated = u"產生";
inline const std::u16string kReturned = u"回傳";

void LogField(const std::u16string& wmethod, const std::u16string& action, const std::u16string& key,
              const std::u16string& value);
void LogReply(const std::u16string& wmethod, const std::u16string& replyText);
void LogReplyHidden(const std::u16string& wmethod);

// Reply serialisation as posted to the page.
std::string SerializeReply(const nlohmann::json& reply);
