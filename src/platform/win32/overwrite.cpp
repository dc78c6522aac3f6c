// Files opened for overwriting (the wipe), the system's random source, clocks
// and the C library's pseudo-random generator.
#include <cstdlib>

#include "platform/fault_injection.h"
#include "platform/win32/win32.h"

// RtlGenRandom (SystemFunction036 in advapi32.dll): the system's random
// source, available since Windows XP, without bcrypt.dll.
#include <ntsecapi.h>

namespace trawl::platform {

intptr_t OpenForOverwrite(const char* path, int writeThrough) {
    if (fault::ShouldFail(fault::Call::OpenForOverwrite)) return -1;
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | (writeThrough ? FILE_FLAG_WRITE_THROUGH : 0);
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, flags, nullptr);
    if (file == INVALID_HANDLE_VALUE) return -1;
    return reinterpret_cast<intptr_t>(file);
}

int GetFileSize64(intptr_t file, uint64_t* size) {
    LARGE_INTEGER whole{};
    if (!GetFileSizeEx(reinterpret_cast<HANDLE>(file), &whole) || whole.QuadPart < 0) return 0;
    *size = static_cast<uint64_t>(whole.QuadPart);
    return 1;
}

int SeekToStart(intptr_t file) {
    const DWORD position = SetFilePointer(reinterpret_cast<HANDLE>(file), 0, nullptr, FILE_BEGIN);
    return position == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR ? 0 : 1;
}

int WriteBytes(intptr_t file, const void* data, uint32_t count, uint32_t* written) {
    *written = 0;
    if (fault::ShouldFail(fault::Call::Write)) return 0;
    DWORD done = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(file), data, count, &done, nullptr)) return 0;
    *written = done;
    return 1;
}

void CloseFileHandle(intptr_t file) {
    if (file != -1) CloseHandle(reinterpret_cast<HANDLE>(file));
}

int FillSystemRandom(void* buffer, size_t size) {
    if (fault::ShouldFail(fault::Call::SystemRandom)) return 0;
    if (fault::TakeScriptedRandom(buffer, size)) return 1;
    return size <= 0xFFFFFFFFu && RtlGenRandom(buffer, static_cast<ULONG>(size)) ? 1 : 0;
}

uint32_t TickCountMs() { return GetTickCount(); }
void SeedRandom(uint32_t seed) { std::srand(seed); }
int NextRandom() { return std::rand() & 0x7FFF; }  // the C runtime's rand() is 0..32767 already

}  // namespace trawl::platform
