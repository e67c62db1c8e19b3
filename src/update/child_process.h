#pragma once
// Starting another program from the client: the restarted client after an
// update, and a downloaded program asked for its version.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

struct SpawnSettings {
    // The child starts with standard input closed.
    bool closeStandardInput = false;
    // A descriptor that becomes the child's standard output; -1 keeps ours.
    int standardOutput = -1;
    // The child leads a process group of its own, so that it can be ended
    // together with whatever it started.
    bool ownProcessGroup = false;
};

// Starts the program (a system path) with argv[0] = program and the given
// arguments, in the current folder with the current environment. Only the
// standard streams are inherited, and signal handling starts at the defaults
// whatever this process had set. The child's id, or -1 when it could not be started.
pid_t SpawnProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const SpawnSettings& settings = {});

struct ProgramRun {
    enum class Ending {
        Exited,      // status holds the exit status
        Signalled,   // status holds the signal
        TimedOut,    // killed (with its process group) when the time was up
        NotStarted,
    };
    Ending ending = Ending::NotStarted;
    int status = 0;
    // Standard output, at most maxOutput bytes of it.
    std::string output;
    bool outputCut = false;
};

// Runs the program with standard input closed and waits for it at most
// `limit`, reading its standard output. When the time is up, the program and
// every process of its group are killed.
ProgramRun RunForOutput(const std::string& program, const std::vector<std::string>& arguments,
                        std::chrono::milliseconds limit, std::size_t maxOutput);
