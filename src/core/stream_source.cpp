#include "core/stream_source.h"

#include <cstring>

#include "platform/platform.h"

namespace trawl {
namespace {

// Stops the text where it was read to: the scan sees its end there.
void EndText(StreamText* text, StreamEnd why) {
    if (text->end == StreamEnd::None) text->end = why;
    text->ended = true;
    text->pending = nullptr;
    text->pendingSize = 0;
    const Position reached = text->streamAt;
    if (text->source.size > reached) text->source.size = reached;
}

// The next bytes of the stream into `pending`; false at its end or failure
// (the text is then ended).
bool Pull(StreamText* text) {
    if (text->ended) return false;
    const uint8_t* data = nullptr;
    size_t size = 0;
    const int got = text->stream.next(text->stream.context, &data, &size);
    if (got <= 0 || size == 0) {
        EndText(text, got < 0 ? StreamEnd::Failed : StreamEnd::None);
        return false;
    }
    if (static_cast<uint64_t>(text->streamAt) + size > text->budget) {
        EndText(text, StreamEnd::TooLarge);
        return false;
    }
    text->pending = data;
    text->pendingSize = size;
    return true;
}

// Takes up to `length` pending bytes (into the buffer at `into`, or nowhere).
size_t TakePending(StreamText* text, uint8_t* into, size_t length) {
    const size_t taken = length < text->pendingSize ? length : text->pendingSize;
    if (into != nullptr) std::memcpy(into, text->pending, taken);
    text->pending += taken;
    text->pendingSize -= taken;
    text->streamAt += static_cast<Position>(taken);
    if (static_cast<uint64_t>(text->streamAt) > text->delivered) text->delivered = static_cast<uint64_t>(text->streamAt);
    return taken;
}

// Passes over the stream's bytes before `position` without keeping them.
bool SkipTo(StreamText* text, Position position) {
    while (text->streamAt < position) {
        if (text->pendingSize == 0 && !Pull(text)) return false;
        TakePending(text, nullptr, static_cast<size_t>(position - text->streamAt));
    }
    return true;
}

// A second pass: the stream from its first byte again, the buffer empty at `start`.
bool Rewind(StreamText* text, Position start) {
    ++text->rewinds;
    if (text->stream.rewind == nullptr || !text->stream.rewind(text->stream.context)) {
        EndText(text, StreamEnd::NoRewind);
        return false;
    }
    text->streamAt = 0;
    text->pending = nullptr;
    text->pendingSize = 0;
    text->ended = false;
    text->filled = 0;
    text->origin = start;
    return SkipTo(text, start);
}

bool Reserve(StreamText* text, size_t needed) {
    if (needed <= text->capacity) return true;
    size_t capacity = text->capacity == 0 ? text->limits.window : text->capacity;
    while (capacity < needed) capacity *= 2;
    auto* grown = static_cast<uint8_t*>(platform::Reallocate(text->buffer, capacity));
    if (grown == nullptr) {
        EndText(text, StreamEnd::NoMemory);
        return false;
    }
    text->buffer = grown;
    text->capacity = capacity;
    return true;
}

// Shows [first, first + minimum) (or up to the text's end) in the buffer.
int FetchStreamWindow(TextSource* source, Position first, Position minimum) {
    auto* text = static_cast<StreamText*>(source->context);
    const Position behind = static_cast<Position>(text->limits.keptBehind);
    if (first < text->origin && !Rewind(text, first > behind ? first - behind : 0)) return 0;
    // Drop what lies more than `behind` bytes before `first`.
    const Position keepFrom = first - behind > text->origin ? first - behind : text->origin;
    const Position bufferEnd = text->origin + static_cast<Position>(text->filled);
    if (keepFrom >= bufferEnd) {
        text->filled = 0;
        text->origin = keepFrom;
        if (!SkipTo(text, keepFrom) && text->streamAt <= first) return 0;
        text->origin = text->streamAt < keepFrom ? text->streamAt : keepFrom;
    } else if (keepFrom > text->origin) {
        const size_t dropped = static_cast<size_t>(keepFrom - text->origin);
        std::memmove(text->buffer, text->buffer + dropped, text->filled - dropped);
        text->filled -= dropped;
        text->origin = keepFrom;
    }
    const size_t wanted = static_cast<size_t>(first + minimum - text->origin);
    if (!Reserve(text, wanted > text->limits.window ? wanted : text->limits.window)) return 0;
    // Fill the whole buffer: one window serves many scan steps.
    while (text->filled < text->capacity) {
        if (text->pendingSize == 0 && !Pull(text)) break;
        text->filled += TakePending(text, text->buffer + text->filled, text->capacity - text->filled);
    }
    source->window = TextWindow{text->buffer, text->origin, static_cast<Position>(text->filled)};
    return first < text->origin + static_cast<Position>(text->filled) ? 1 : 0;
}

}  // namespace

void StartStreamText(StreamText* text, BlockStream stream, int64_t declared, uint64_t budget, StreamLimits limits) {
    *text = StreamText{};
    text->stream = stream;
    text->limits = limits;
    if (text->limits.window < 1) text->limits.window = 1;
    text->budget = budget;
    text->source.fetch = FetchStreamWindow;
    text->source.context = text;
    // A declared size is a promise the plug-in checks: a stream that ends
    // before it is the member's failure, so the scan may take it as the
    // text's size; a longer one ends at the budget.
    Position size = declared >= 0 ? static_cast<Position>(declared) : kUnknownStreamSize;
    if (static_cast<uint64_t>(size) > budget + 1) size = static_cast<Position>(budget + 1);
    text->source.size = size;
}

void EndStreamText(StreamText* text) {
    platform::Release(text->buffer);
    text->buffer = nullptr;
    text->capacity = 0;
}

bool DrainStreamText(StreamText* text) {
    while (!text->ended) {
        if (text->pendingSize == 0 && !Pull(text)) break;
        TakePending(text, nullptr, text->pendingSize);
    }
    return text->end == StreamEnd::None;
}

}  // namespace trawl
