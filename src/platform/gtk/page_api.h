#pragma once
// The page API that every portal page finds: window.chrome.webview with
// postMessage, addEventListener('message', ...) and removeEventListener, as
// WebView2 offers it, and the relay that carries messages to the client.

// The script message handler's name and the isolated script world that alone
// can reach it.
inline constexpr char kMessageHandlerName[] = "kovixpc";
inline constexpr char kBridgeWorld[] = "kovixpc-bridge";

// Runs in the page's own world, top frame, at document start.
extern const char kPageApiScript[];
// Runs in the bridge world, top frame, at document start.
extern const char kRelayScript[];
// Body of the function that hands one reply to the page (bridge world). Its
// parameters: reply (JSON text) and origin (the origin it is meant for).
extern const char kDeliverReplyFunction[];
