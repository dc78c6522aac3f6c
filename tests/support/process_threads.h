// The threads this process has now, for tests of what a search starts.
#pragma once

#include <filesystem>
#include <system_error>

namespace trawl_test {

// The entries of /proc/self/task; -1 where the system has none to count.
inline int ThreadsInProcess() {
#if defined(__linux__)
    std::error_code failed;
    int count = 0;
    for (std::filesystem::directory_iterator it("/proc/self/task", failed), end; !failed && it != end;
         it.increment(failed))
        ++count;
    return failed ? -1 : count;
#else
    return -1;
#endif
}

}  // namespace trawl_test
