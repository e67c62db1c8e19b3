#pragma once
// The bridge's operations, one group per file; each reads its request members,
// calls the services and posts its reply. The context holds what the run
// shares: the user interface, the session secret and the main window.
struct BridgeContext;
struct BridgeMessage;

// Identity numbers and the session password.
void GetIdentifyNo(BridgeContext& context, BridgeMessage& message);
void GenIdentifyNo(BridgeContext& context, BridgeMessage& message);
void SetCertMima(BridgeContext& context, BridgeMessage& message);

// The client itself.
void GetVersion(BridgeContext& context, BridgeMessage& message);
void Logout(BridgeContext& context, BridgeMessage& message);
void Close(BridgeContext& context, BridgeMessage& message);

// The certificate in the certificate store.
void QueryIECert(BridgeContext& context, BridgeMessage& message);
void GetIECertInfo(BridgeContext& context, BridgeMessage& message);
void CompareIECert(BridgeContext& context, BridgeMessage& message);
void ImportIECertWithPfxFile(BridgeContext& context, BridgeMessage& message);

// The PFX file, partly through the path and password the session holds.
void QueryPfxCert(BridgeContext& context, BridgeMessage& message);
void QueryPfxUserPath(BridgeContext& context, BridgeMessage& message);
void GetPfxCertInfo(BridgeContext& context, BridgeMessage& message);
void ChangePfxMima(BridgeContext& context, BridgeMessage& message);
void ComparePfxCert(BridgeContext& context, BridgeMessage& message);
void DelData(BridgeContext& context, BridgeMessage& message);

// Saving the certificate into the store or a file, and exporting it.
void ImportCertByMode(BridgeContext& context, BridgeMessage& message);
void ExportCertDlg(BridgeContext& context, BridgeMessage& message);
void ExportCert(BridgeContext& context, BridgeMessage& message);

// The path dialog for the page.
void SelectFilePath(BridgeContext& context, BridgeMessage& message);
void SelectFolderPath(BridgeContext& context, BridgeMessage& message);
