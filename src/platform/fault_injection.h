// Test hook: make the Nth call of one kind of OS service fail, so that every
// failure path can be reached and checked for leaks. Always compiled in; costs
// one predictable branch per call. Not exported from the library.
#pragma once

namespace trawl::platform::fault {

enum class Call {
    Allocate,
    OpenFile,
    CreateFile,
    CreateDirectory,
    LoadPlugin,
    TempPath,
    MakeDirectory,
    RemoveDir,
    DeletePath,
    OpenForOverwrite,
    Write,
    MapView,  // Win32: one view of a searched file
    Count
};

// The `nth` call of `call` from now on fails (1 = the next one); 0 disarms.
void FailNth(Call call, int nth);
// Disarms every call and clears the counters.
void Reset();
// How many calls of `call` were made since the last Reset().
int CallsMade(Call call);
// For implementations: counts the call and says whether it must fail.
bool ShouldFail(Call call);

}  // namespace trawl::platform::fault
