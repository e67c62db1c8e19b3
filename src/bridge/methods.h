#pragma once
// The bridge's operations, one group per file; each reads its request members,
// calls the services and posts its reply.
struct BridgeMessage;

// Identity numbers and the session password.
void GetIdentifyNo(BridgeMessage& message);
void GenIdentifyNo(BridgeMessage& message);
void SetCertMima(BridgeMessage& message);

// The client itself.
void GetVersion(BridgeMessage& message);
void Logout(BridgeMessage& message);
void Close(BridgeMessage& message);

// The certificate in the certificate store.
void QueryIECert(BridgeMessage& message);
void GetIECertInfo(BridgeMessage& message);
void CompareIECert(BridgeMessage& message);
void ImportIECertWithPfxFile(BridgeMessage& message);

// The PFX file, partly through the path and password the session holds.
void QueryPfxCert(BridgeMessage& message);
void QueryPfxUserPath(BridgeMessage& message);
void GetPfxCertInfo(BridgeMessage& message);
void ChangePfxMima(BridgeMessage& message);
void ComparePfxCert(BridgeMessage& message);
void DelData(BridgeMessage& message);

// Saving the certificate into the store or a file, and exporting it.
void ImportCertByMode(BridgeMessage& message);
void ExportCertDlg(BridgeMessage& message);
void ExportCert(BridgeMessage& message);

// The path dialog for the page.
void SelectFilePath(BridgeMessage& message);
void SelectFolderPath(BridgeMessage& message);
