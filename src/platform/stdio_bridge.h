#pragma once
// The bridge without a window: each input line is the text of one web message,
// each reply one output line.
#include <istream>
#include <ostream>

// Runs until the input ends; returns the process's exit status.
int RunStdioBridge(std::istream& in, std::ostream& out);

// The log file of the client: $HOME/.kovixpc/kovixpc.log.
std::u16string DefaultLogFilePath();
