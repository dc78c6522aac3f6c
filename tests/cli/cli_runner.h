// Runs the built trawl command (trawl natively, trawl.exe under Wine) as a
// person would, in a directory, with its output, its messages and its exit
// status captured. Natively a root user runs it without the capabilities
// that bypass file permissions, so that an unreadable file is unreadable.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <thread>
#else
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "engine_loader.h"

namespace trawl_test {

struct CliResult {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string TrawlPath() {
#if defined(_WIN32)
    return trawl_host::ExecutableDirectory() + "trawl.exe";
#else
    return trawl_host::ExecutableDirectory() + "trawl";
#endif
}

#if defined(_WIN32)
inline std::wstring Wide(const std::string& text) {
    std::wstring wide(text.size() + 1, L'\0');
    const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0],
                                          static_cast<int>(wide.size()));
    wide.resize(units > 0 ? static_cast<size_t>(units) : 0);
    return wide;
}

// An argument quoted as CommandLineToArgvW reads it back.
inline std::wstring Quoted(const std::wstring& argument) {
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

// Reads `pipe` to its end, which is a read that fails with ERROR_BROKEN_PIPE
// once the writer's last handle is closed: a read that succeeds with no bytes
// is a write of none, and the output may still follow. Any other failure is
// the runner's, and is told in `problems`.
inline void Drain(HANDLE pipe, std::string* into, std::string* problems) {
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(pipe, chunk, sizeof chunk, &got, nullptr)) into->append(chunk, got);
    const DWORD error = GetLastError();
    if (error != ERROR_BROKEN_PIPE) *problems += "reading the command's output failed: error " + std::to_string(error) + "\n";
}

// `input` goes to standard input through a pipe unless `noInput`, which
// gives it none (NUL).
inline CliResult RunTrawl(const std::vector<std::string>& arguments, const std::string& directory,
                          const std::string& input = std::string(), bool noInput = true) {
    CliResult result;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE outRead, outWrite, errRead, errWrite, inRead = nullptr, inWrite = nullptr;
    CreatePipe(&outRead, &outWrite, &inherit, 0);
    CreatePipe(&errRead, &errWrite, &inherit, 0);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    if (!noInput) {
        CreatePipe(&inRead, &inWrite, &inherit, 0);
        SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    }
    std::wstring line = Quoted(Wide(TrawlPath()));
    for (const std::string& argument : arguments) line += L" " + Quoted(Wide(argument));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = noInput ? nul : inRead;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION process{};
    const std::wstring cwd = Wide(directory);
    if (CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                       directory.empty() ? nullptr : cwd.c_str(), &startup, &process)) {
        CloseHandle(outWrite);
        CloseHandle(errWrite);
        if (!noInput) CloseHandle(inRead);
        std::string problems, errProblems;
        std::thread errors([&] { Drain(errRead, &result.err, &errProblems); });
        if (!noInput) {
            DWORD written = 0;
            WriteFile(inWrite, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
            CloseHandle(inWrite);
        }
        Drain(outRead, &result.out, &problems);
        errors.join();
        result.err += problems + errProblems;
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        result.status = static_cast<int>(code);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    } else {  // the status stays -1, and the reason is told
        const DWORD error = GetLastError();
        result.err = "CreateProcessW failed: error " + std::to_string(error);
        CloseHandle(outWrite);
        CloseHandle(errWrite);
        if (!noInput) {
            CloseHandle(inRead);
            CloseHandle(inWrite);
        }
    }
    CloseHandle(outRead);
    CloseHandle(errRead);
    CloseHandle(nul);
    return result;
}
#else
inline CliResult RunTrawl(const std::vector<std::string>& arguments, const std::string& directory,
                          const std::string& input = std::string(), bool noInput = true) {
    CliResult result;
    int out[2] = {-1, -1}, err[2] = {-1, -1}, in[2] = {-1, -1};
    const bool piped = pipe(out) == 0 && pipe(err) == 0 && pipe(in) == 0;
    const std::string program = TrawlPath();
    const pid_t child = piped ? fork() : -1;
    if (child < 0) {  // the status stays -1, and the reason is told
        result.err = std::string(piped ? "fork" : "pipe") + " failed: " + std::strerror(errno);
        for (int fd : {out[0], out[1], err[0], err[1], in[0], in[1]})
            if (fd >= 0) close(fd);
        return result;
    }
    if (child == 0) {
        if (noInput) {
            const int null = open("/dev/null", O_RDONLY);
            dup2(null, 0);
        } else {
            dup2(in[0], 0);
        }
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {out[0], out[1], err[0], err[1], in[0], in[1]}) close(fd);
        if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(127);
        if (geteuid() == 0) {  // file permissions count for root too
            prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
            prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
        }
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    close(in[0]);
    if (!noInput) {
        size_t done = 0;
        while (done < input.size()) {
            const ssize_t wrote = write(in[1], input.data() + done, input.size() - done);
            if (wrote <= 0) break;
            done += static_cast<size_t>(wrote);
        }
    }
    close(in[1]);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    char chunk[4096];
    while (open > 0 && poll(fds, 2, -1) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
            if (got > 0) {
                (i == 0 ? result.out : result.err).append(chunk, static_cast<size_t>(got));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// What a shell command writes to its standard output.
inline std::string ShellOutput(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char chunk[4096];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, got);
    pclose(pipe);
    return out;
}
#endif

}  // namespace trawl_test
