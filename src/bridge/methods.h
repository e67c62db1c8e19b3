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
