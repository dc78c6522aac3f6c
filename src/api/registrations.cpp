// The five host procedure registrations: stored for the whole process.
#include "api/run_state.h"

using namespace trawl;

namespace {
// Overwrites whatever the slot held and returns the procedure just given, not the previous one, so
// a host that wants to restore an earlier registration must remember it itself. A null `proc` is
// stored like any other value.
template <typename Proc>
Proc Register(HostRegistration<Proc>& slot, uintptr_t userData, Proc proc) {
    slot.proc = proc;
    // Kept as an opaque number: nothing here reads or frees what it may refer to.
    slot.userData = userData;
    return proc;
}
}  // namespace

extern "C" SearchProgressProc TRAWL_CALL SetSearchProgressProc(uintptr_t userData, SearchProgressProc proc) {
    return Register(runState.registrations.searchProgress, userData, proc);
}
extern "C" SearchResProc TRAWL_CALL SetSearchResProc(uintptr_t userData, SearchResProc proc) {
    return Register(runState.registrations.searchRes, userData, proc);
}
extern "C" SetDirNameProc TRAWL_CALL SetSetDirNameProc(uintptr_t userData, SetDirNameProc proc) {
    return Register(runState.registrations.setDirName, userData, proc);
}
extern "C" SetFileNameProc TRAWL_CALL SetSetFileNameProc(uintptr_t userData, SetFileNameProc proc) {
    return Register(runState.registrations.setFileName, userData, proc);
}
extern "C" SkipFileProc TRAWL_CALL SetSkipFileProc(uintptr_t userData, SkipFileProc proc) {
    return Register(runState.registrations.skipFile, userData, proc);
}
