#pragma once
// What every web message's handler works with besides the message: the user
// interface, the certificate password of the run and the main window. The
// entry point that runs the bridge makes it; the tests make it from fakes.
#include "bridge/session_secret.h"
#include "platform/client_window.h"
#include "platform/ui.h"

struct BridgeContext {
    Ui& ui;
    SessionSecret& secret;
    ClientWindow& window;
};
