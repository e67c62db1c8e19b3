#pragma once
// What main() runs: the command line, the session secret drawn first, then
// either the bridge over standard input and output or the window with the
// portal. The desktop side (GTK) gives what needs a display.
class SessionSecret;
class Ui;
class UserStores;

class Desktop {
public:
    virtual ~Desktop() = default;
    // The UI of the stdio bridge when a display can be opened; null otherwise
    // (boxes then go to standard error and dialogs end as cancelled).
    virtual Ui* OpenStdioUi(int& argc, char**& argv) = 0;
    // The window with the portal until its loop has ended and the browser is
    // closed; returns the process's exit status.
    virtual int RunWindow(int& argc, char**& argv, SessionSecret& secret, UserStores& stores) = 0;
};

//   kovixpc                 the window with the portal
//   kovixpc --version       prints the product version
//   kovixpc --bridge-stdio  the bridge without a window: a request per input line
int RunClient(int argc, char** argv, Desktop& desktop);
