#pragma once

#include "tests/support/run_program.h"

#include <array>
#include <csignal>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tarnwick::test {

// A started program, ended with SIGTERM when the test is done with it.
class TChild {
public:
    explicit TChild(const std::vector<std::string>& command, const std::vector<int>& keepOpen = {},
                    const std::string& outFile = "/dev/null",
                    const std::string& errFile = "/dev/null")
        : pid_(StartProgram(command, outFile, errFile, keepOpen)) {}
    ~TChild() {
        if (pid_ > 0 && !exitStatus_) {
            ::kill(pid_, SIGTERM);
            (void)WaitForProgram(pid_);
        }
    }
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;
    bool Started() const { return pid_ > 0; }
    // True while the program runs; once it has ended, its exit status is kept.
    bool Running() {
        if (pid_ <= 0 || exitStatus_) {
            return false;
        }
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == 0) {
            return true;
        }
        exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return false;
    }
    // The exit status of an ended program (-1 for no normal exit); none while it runs.
    std::optional<int> ExitStatus() const { return exitStatus_; }

private:
    pid_t pid_ = -1;
    std::optional<int> exitStatus_;
};

// An X server of its own for a test: Xvfb on a free display, ended with the object.
class TXvfb {
public:
    TXvfb() : pipe_(MakePipe()), server_(Command(pipe_.at(1)), {pipe_.at(1)}) {
        ::close(pipe_.at(1));
        std::string number;
        std::array<char, 16> chunk{};
        for (ssize_t got = 0;
             server_.Started() && (got = ::read(pipe_.at(0), chunk.data(), chunk.size())) > 0;) {
            number.append(chunk.data(), static_cast<std::size_t>(got));
            if (number.find('\n') != std::string::npos) {
                break;
            }
        }
        ::close(pipe_.at(0));
        if (!number.empty()) {
            display_ = ":" + number.substr(0, number.find('\n'));
        }
    }
    // ":N", empty when Xvfb did not start.
    const std::string& DisplayName() const { return display_; }

private:
    static std::array<int, 2> MakePipe() {
        std::array<int, 2> fds{-1, -1};
        if (::pipe(fds.data()) != 0) {
            fds = {-1, -1};
        }
        return fds;
    }
    // Xvfb picks a free display and writes its number to the pipe.
    static std::vector<std::string> Command(int writeEnd) {
        return {"Xvfb", "-displayfd",  std::to_string(writeEnd), "-nolisten", "tcp", "-screen",
                "0",    "1280x1024x24"};
    }

    std::array<int, 2> pipe_;
    TChild server_;
    std::string display_;
};

} // namespace tarnwick::test
