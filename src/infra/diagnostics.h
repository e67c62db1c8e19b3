#pragma once
// Where the low-level file helpers write their diagnostics. Normally standard
// output; in the stdio bridge standard output carries replies only, so their
// diagnostics go to standard error there.
#include <cstdio>

std::FILE* DiagnosticOutput();
void SendDiagnosticsToStandardError();

// One diagnostic line on the diagnostic output or on standard error.
void DiagnosticInfo(const char* text);
void DiagnosticError(const char* text);
