// A text in memory shown through small windows, as the driver shows a file:
// each window is copied into a heap block of exactly its size, so that a read
// outside the window shows under AddressSanitizer, and may start before the
// position asked for (as a mapped view starts at an aligned offset).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "match/text_source.h"

namespace trawl_test {

class WindowedText {
public:
    // `windowSize` bytes a window (more when a scan needs more); windows start
    // at multiples of `alignment` (1: where asked).
    WindowedText(const uint8_t* text, int64_t size, int64_t windowSize, int64_t alignment = 1)
        : text_(text), size_(size), windowSize_(windowSize < 1 ? 1 : windowSize),
          alignment_(alignment < 1 ? 1 : alignment) {
        source_.fetch = Fetch;
        source_.context = this;
        source_.size = text != nullptr ? size : 0;
    }
    WindowedText(const WindowedText&) = delete;
    WindowedText& operator=(const WindowedText&) = delete;

    // From now on only the first `bytes` can be read, as when the file shrank
    // after its size was taken: a fetch delivers at most up to there.
    void EndReadsAt(int64_t bytes) { readable_ = bytes; }

    trawl::TextSource* source() { return &source_; }
    int fetches() const { return fetches_; }

private:
    static int Fetch(trawl::TextSource* source, trawl::Position first, trawl::Position minimum) {
        auto* self = static_cast<WindowedText*>(source->context);
        ++self->fetches_;
        const int64_t origin = first - first % self->alignment_;
        int64_t length = (first - origin) + (minimum > self->windowSize_ ? minimum : self->windowSize_);
        const int64_t end = self->readable_ < self->size_ ? self->readable_ : self->size_;
        if (length > end - origin) length = end - origin;
        if (length <= 0) return 0;
        self->block_.reset(new uint8_t[static_cast<size_t>(length)]);
        std::memcpy(self->block_.get(), self->text_ + origin, static_cast<size_t>(length));
        source->window = trawl::TextWindow{self->block_.get(), origin, length};
        return 1;
    }

    const uint8_t* text_;
    int64_t size_;
    int64_t windowSize_;
    int64_t alignment_;
    int64_t readable_ = INT64_MAX;
    int fetches_ = 0;
    std::unique_ptr<uint8_t[]> block_;
    trawl::TextSource source_{};
};

}  // namespace trawl_test
