// Helpers for tests that run an extraction in a child process, detached from
// any terminal or on a pseudo-terminal the test types into (POSIX only).
#pragma once

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace trawl_test {

// The child's exit status, or -1 when it did not exit normally.
inline int WaitFor(pid_t child) {
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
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
