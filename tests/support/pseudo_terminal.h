// Helpers for tests that run an extraction in a child process, detached from
// any terminal or on a pseudo-terminal the test types into, or bounded in
// time (POSIX only).
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace trawl_test {

// The child's exit status, or -1 when it did not exit normally.
inline int WaitFor(pid_t child) {
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

constexpr int kHung = -2;

// Runs `body` (which returns an exit status) in a child process: its exit
// status, kHung when it had not ended after five seconds (it is then
// killed), -1 when it did not exit normally. A hang fails the test instead
// of stopping the suite.
template <typename Body>
int RunInChild(Body body) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) _exit(body());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return kHung;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads what the child writes to the terminal until `marker` appears or the
// child goes quiet for two seconds.
inline std::string ReadUntil(int master, const std::string& marker, std::string& seen) {
    char chunk[512];
    while (seen.find(marker) == std::string::npos) {
        pollfd ready{master, POLLIN, 0};
        if (poll(&ready, 1, 2000) <= 0) break;
        const ssize_t got = read(master, chunk, sizeof chunk);
        if (got <= 0) break;
        seen.append(chunk, static_cast<size_t>(got));
    }
    return seen;
}

}  // namespace trawl_test
