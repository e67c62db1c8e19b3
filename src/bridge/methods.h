#pragma once
// The bridge's operations, one group per file; each reads its request members,
// calls the services and returns its reply. The context holds what the run
// shares: the user interface, the session secret and the main window.
#include <optional>

struct BridgeContext;
struct BridgeMessage;
struct Reply;

// Identity numbers and the session password.
std::optional<Reply> GetIdentifyNo(BridgeContext& context, BridgeMessage& message);
std::optional<Reply> GenIdentifyNo(BridgeContext& context, BridgeMessage& message);
std::optional<Reply> SetCertMima(BridgeContext& context, BridgeMessage& message);

// The client itself.
std::optional<Reply> GetVersion(BridgeContext& context, BridgeMessage& message);
std::optional<Reply> Logout(BridgeContext& context, BridgeMessage& message);
std::optional<Reply> Close(BridgeContext& context, BridgeMessage& message);

// The certificate in the certificate store.
std::optional<Reply> QueryIECert(BridgeContext& context, BridgeMessage& message);
std::optional<Reply> GetIECertInfo(BridgeContext& context, BridgeMessage& message);
std::optional<Reply> CompareIECert(BridgeContext& context, BridgeMessage& message);
std::optional<Reply> ImportIECertWithPfxFile(BridgeContext& context, BridgeMessage& message);

// The PFX file, partly through the path and password the session holds.
std::optional<Reply> QueryPfxCert(BridgeContext& context, BridgeMessage& message);
std::optional<Reply> QueryPfxUserPath(BridgeContext& context, BridgeMessage& message);
std::optional<Reply> GetPfxCertInfo(BridgeContext& context, BridgeMessage& message);
std::optional<Reply> ChangePfxMima(BridgeContext& context, BridgeMessage& message);
std::optional<Reply> ComparePfxCert(BridgeContext& context, BridgeMessage& message);
std::optional<Reply> DelData(BridgeContext& context, BridgeMessage& message);

// Saving the certificate into the store or a file, and exporting it.
std::optional<Reply> ImportCertByMode(BridgeContext& context, BridgeMessage& message);
std::optional<Reply> ExportCertDlg(BridgeContext& context, BridgeMessage& message);
std::optional<Reply> ExportCert(BridgeContext& context, BridgeMessage& message);

// The path dialog for the page.
std::optional<Reply> SelectFilePath(BridgeContext& context, BridgeMessage& message);
std::optional<Reply> SelectFolderPath(BridgeContext& context, BridgeMessage& message);
