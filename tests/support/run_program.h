#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

extern char** environ; // NOLINT(readability-redundant-declaration): POSIX declares it nowhere

namespace tarnwick::test {

struct TProgramRun {
    int exitStatus = -1; // -1 when the program did not exit normally
    std::string out;
    std::string err;
};

namespace detail {

inline std::string DrainAndClose(std::FILE* file) {
    std::string text;
    std::rewind(file);
    std::array<char, 4096> chunk{};
    std::size_t got = 0;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), file)) > 0) {
        text.append(chunk.data(), got);
    }
    std::fclose(file);
    return text;
}

} // namespace detail

// Waits for a started program; its exit status, -1 for no normal exit.
inline int WaitForProgram(pid_t pid) {
    int status = 0;
    pid_t waited = 0;
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    return waited == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace detail {

// Starts command (looked up in PATH when its name has no slash) with stdin from /dev/null;
// redirect adds the program's other file actions. Its pid, or -1.
inline pid_t Spawn(const std::vector<std::string>& command,
                   const std::function<void(posix_spawn_file_actions_t&)>& redirect) {
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (const auto& arg : command) {
        argv.push_back(const_cast<char*>(arg.c_str())); // NOLINT: posix_spawn's signature
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    redirect(actions);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

} // namespace detail

// Runs a program (looked up in PATH when its name has no slash) with the given arguments,
// waits for it and returns its exit status and what it wrote to stdout and stderr.
inline TProgramRun RunProgram(const std::vector<std::string>& command) {
    TProgramRun run;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    if (out == nullptr || err == nullptr) {
        return run;
    }
    const pid_t pid = detail::Spawn(command, [&](posix_spawn_file_actions_t& actions) {
        posix_spawn_file_actions_adddup2(&actions, fileno(out), STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fileno(err), STDERR_FILENO);
    });
    if (pid > 0) {
        run.exitStatus = WaitForProgram(pid);
    }
    run.out = detail::DrainAndClose(out);
    run.err = detail::DrainAndClose(err);
    return run;
}

// Starts a program without waiting for it: stdin from /dev/null, stdout and stderr into
// the given files, and the descriptors keepOpen left open in it. Its pid, or -1.
inline pid_t StartProgram(const std::vector<std::string>& command, const std::string& outFile,
                          const std::string& errFile, const std::vector<int>& keepOpen = {}) {
    return detail::Spawn(command, [&](posix_spawn_file_actions_t& actions) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        for (int fd : keepOpen) {
            // A dup2 onto itself clears close-on-exec in the child.
            posix_spawn_file_actions_adddup2(&actions, fd, fd);
        }
    });
}

// Starts a program as StartProgram does, its stdout the descriptor outFd (a pipe the test
// reads, or leaves full). Its pid, or -1.
inline pid_t StartProgramWritingTo(const std::vector<std::string>& command, int outFd,
                                   const std::string& errFile) {
    return detail::Spawn(command, [&](posix_spawn_file_actions_t& actions) {
        posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    });
}

} // namespace tarnwick::test
