// A program's own answer to the plug-in's password question, in place of the
// prompt: set for one extraction (under the extraction's serialization) and
// asked by the crypt-key callback.
#pragma once

#include <cstddef>
#include <cstdint>

namespace trawl {

// Fills `password` (capacity bytes, NUL-terminated) and returns nonzero, or
// returns 0 to give up on the member. Names are UTF-8; `attempt` counts the
// questions about the same member in a row, from 1.
using PasswordAnswer = int (*)(void* context, const char* archive, const char* member, uint32_t attempt,
                               char* password, size_t capacity);

struct PasswordSource {
    PasswordAnswer answer;
    void* context;
    const char* archiveUtf8;  // the archive's name as the program gave it
};

// The source the next questions go to; null restores the prompt. The source
// must outlive the extraction it is set for.
void SetPasswordSource(const PasswordSource* source);

// 1 with the password in `key` (at most `maxChars` characters and a NUL) when
// the source gave one, 0 otherwise. Only while a source is set.
int AskPasswordSource(const char* pluginName, char* key, size_t maxChars);

// 1 while a source is set.
int HasPasswordSource();

}  // namespace trawl
