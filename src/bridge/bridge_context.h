#pragma once
// What every web message's handler works with besides the message: the user
// interface, the certificate password of the run, the main window and the
// user's certificate stores. The entry point that runs the bridge makes it;
// the tests make it from fakes.
#include "bridge/session_secret.h"
#include "certificates/store_access.h"
#include "platform/client_window.h"
#include "platform/ui.h"

struct BridgeContext {
    Ui& ui;
    SessionSecret& secret;
    ClientWindow& window;
    UserStores& stores;
};
