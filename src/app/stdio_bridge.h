#pragma once
// The bridge without a window: each input line is the text of one web message,
// each reply one output line.
#include <istream>
#include <ostream>
#include <string>

class SessionSecret;
class Ui;
class UserStores;

// Runs until the input ends or a message ends the run; returns the process's
// exit status. Close ends the process with status 0, the last-resort error
// through the UI.
int RunStdioBridge(SessionSecret& secret, UserStores& stores, Ui& ui, std::istream& in, std::ostream& out);

// The log file of the client: $HOME/.kovixpc/kovixpc.log.
std::u16string DefaultLogFilePath();
