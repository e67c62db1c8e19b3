/*
 * A process-wide atomic flag chooses stdout or stderr for info lines, which are flushed at once;
 * error lines always go to stderr.
 */
#include "infra/diagnostics.h"

#include <atomic>

namespace {
std::atomic<bool> toStandardError{false};
}

std::FILE* DiagnosticOutput() { return toStandardError ? stderr : stdout; }

void SendDiagnosticsToStandardError() { toStandardError = true; }

void DiagnosticInfo(const char* text) {
    std::fprintf(DiagnosticOutput(), "%s\n", text);
    std::fflush(DiagnosticOutput());
}

void DiagnosticError(const char* text) { std::fprintf(stderr, "%s\n", text); }
