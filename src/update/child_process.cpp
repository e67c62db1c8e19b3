#include "update/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "infra/file_handle.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Reads the child's output until it closes its end or the deadline passes;
// false when the deadline passed first.
bool ReadUntilClosed(int fd, Clock::time_point deadline, std::size_t maxOutput, ProgramRun& run) {
    char buffer[4096];
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, MillisecondsLeft(deadline));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return false;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return true;
        // Everything is read so that the child never blocks on a full pipe;
        // what goes beyond the limit is dropped.
        const std::size_t room = maxOutput - run.output.size();
        const std::size_t kept = static_cast<std::size_t>(got) < room ? static_cast<std::size_t>(got) : room;
        run.output.append(buffer, kept);
        if (kept < static_cast<std::size_t>(got)) run.outputCut = true;
    }
}

// Waits for the child to end without collecting it, so that its process
// group id cannot be reused meanwhile; false when the deadline passed first.
bool WaitForExit(pid_t child, Clock::time_point deadline) {
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child) {
            return true;
        }
        if (MillisecondsLeft(deadline) == 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

pid_t SpawnProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const SpawnSettings& settings) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    if (settings.closeStandardInput) posix_spawn_file_actions_addclose(&actions, STDIN_FILENO);
    if (settings.standardOutput >= 0) posix_spawn_file_actions_adddup2(&actions, settings.standardOutput, STDOUT_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    sigset_t noSignals;
    sigset_t allSignals;
    sigemptyset(&noSignals);
    sigfillset(&allSignals);
    posix_spawnattr_setsigmask(&attributes, &noSignals);
    posix_spawnattr_setsigdefault(&attributes, &allSignals);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (settings.ownProcessGroup) {
        posix_spawnattr_setpgroup(&attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attributes, flags);

    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? child : -1;
}

ProgramRun RunForOutput(const std::string& program, const std::vector<std::string>& arguments,
                        std::chrono::milliseconds limit, std::size_t maxOutput) {
    ProgramRun run;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return run;
    FileHandle readEnd(ends[0]);
    FileHandle writeEnd(ends[1]);

    SpawnSettings settings;
    settings.closeStandardInput = true;
    settings.standardOutput = writeEnd.Get();
    settings.ownProcessGroup = true;
    const Clock::time_point deadline = Clock::now() + limit;
    const pid_t child = SpawnProgram(program, arguments, settings);
    writeEnd.Close();  // the child's copy is the only writer left
    if (child < 0) return run;

    const bool finished = ReadUntilClosed(readEnd.Get(), deadline, maxOutput, run) && WaitForExit(child, deadline);
    // Whatever the program left running in its group goes with it; the group
    // still exists because its leader has not been collected yet.
    ::kill(-child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!finished) {
        run.ending = ProgramRun::Ending::TimedOut;
    } else if (WIFEXITED(status)) {
        run.ending = ProgramRun::Ending::Exited;
        run.status = WEXITSTATUS(status);
    } else {
        run.ending = ProgramRun::Ending::Signalled;
        run.status = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    return run;
}
