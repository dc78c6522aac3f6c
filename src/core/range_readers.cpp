/*
 * Builds the callback sets through which search threads read text, one for a buffer in memory and
 * one for a file. A thread opens a reader, runs guarded scans on its TextSource and closes it.
 * File readers each own a twin of the shared file, and what goes wrong in them is merged into the
 * one FileReaders by atomics, without a lock.
 */
#include "core/range_readers.h"

#include <new>

namespace trawl {
namespace {

// Copies the TextSource but not the text, so that each thread has its own window state over the
// same bytes.
void* OpenBufferReader(void* context, TextSource** source) {
    void* memory = platform::AllocateZeroed(sizeof(TextSource));
    if (memory == nullptr) return nullptr;
    auto* copy = new (memory) TextSource(*static_cast<const TextSource*>(context));
    *source = copy;
    return copy;
}

void CloseBufferReader(void*, void* reader) { platform::Release(reader); }

int RunUnguarded(void*, void*, void (*scan)(void*), void* argument) {
    scan(argument);
    return 1;
}

// source.context points at twin in the same block, so a FileReader must not be moved once opened.
struct FileReader {
    platform::SearchFile twin;
    TextSource source;
};

int FetchTwinWindow(TextSource* source, Position first, Position minimum) {
    auto* twin = static_cast<platform::SearchFile*>(source->context);
    if (!platform::ShowSearchFile(twin, static_cast<uint64_t>(first), static_cast<size_t>(minimum))) return 0;
    source->window = TextWindow{twin->view, static_cast<Position>(twin->viewOffset), static_cast<Position>(twin->viewSize)};
    return 1;
}

void* OpenFileReader(void* context, TextSource** source) {
    auto& readers = *static_cast<FileReaders*>(context);
    void* memory = platform::AllocateZeroed(sizeof(FileReader));
    if (memory == nullptr) return nullptr;
    auto* reader = new (memory) FileReader{};
    if (!platform::ShareSearchFile(*readers.file, &reader->twin)) {
        platform::Release(memory);
        return nullptr;
    }
    reader->source.fetch = FetchTwinWindow;
    reader->source.context = &reader->twin;
    reader->source.size = static_cast<Position>(reader->twin.size);
    *source = &reader->source;
    return reader;
}

// Only raises the stored value: 2 replaces 1, 0 leaves it. A failed exchange reloads seen, so the
// loop ends once another thread has stored something as bad or worse.
void NoteShortfall(FileReaders& readers, platform::ReadShortfall shortfall) {
    int seen = readers.shortfall.load(std::memory_order_relaxed);
    while (static_cast<int>(shortfall) > seen &&
           !readers.shortfall.compare_exchange_weak(seen, static_cast<int>(shortfall), std::memory_order_relaxed)) {
    }
}

void CloseFileReader(void* context, void* opened) {
    auto& readers = *static_cast<FileReaders*>(context);
    auto* reader = static_cast<FileReader*>(opened);
    NoteShortfall(readers, reader->twin.shortfall);
    platform::CloseSearchFile(&reader->twin);
    platform::Release(reader);
}

int RunGuardedOnTwin(void* context, void* opened, void (*scan)(void*), void* argument) {
    auto& readers = *static_cast<FileReaders*>(context);
    auto* reader = static_cast<FileReader*>(opened);
    uint64_t faultOffset = 0;
    if (platform::RunGuardedScan(scan, argument, &reader->twin, &faultOffset)) {
        // A window that could not be read whole lowered the source's size.
        if (reader->source.size < static_cast<Position>(reader->twin.size)) {
            NoteShortfall(readers, reader->twin.shortfall != platform::ReadShortfall::None
                                       ? reader->twin.shortfall
                                       : platform::ReadShortfall::FileShrank);
            return 0;
        }
        return 1;
    }
    // Keeps the least offset: after 8192, a fault at 4096 replaces it and one at 12288 does not.
    // The value must start at UINT64_MAX for the first fault to count.
    uint64_t least = readers.faultOffset.load(std::memory_order_relaxed);
    while (faultOffset < least &&
           !readers.faultOffset.compare_exchange_weak(least, faultOffset, std::memory_order_relaxed)) {
    }
    return 0;
}

void ReadFileAhead(void*, void* opened, Position first, Position length) {
    const auto* reader = static_cast<FileReader*>(opened);
    platform::HintReadAhead(reader->twin, static_cast<uint64_t>(first), static_cast<uint64_t>(length));
}

}  // namespace

RangeReaders BufferReaders(const TextSource& text) {
    // Memory needs no read-ahead, and FillSlot tests for the null. The const_cast only fits the
    // source into a void pointer, as OpenBufferReader just reads it.
    return RangeReaders{OpenBufferReader, CloseBufferReader, RunUnguarded, nullptr,
                        const_cast<TextSource*>(&text)};
}

RangeReaders SharedFileReaders(FileReaders& readers) {
    return RangeReaders{OpenFileReader, CloseFileReader, RunGuardedOnTwin, ReadFileAhead, &readers};
}

}  // namespace trawl
