// Allocation for code that keeps its bookkeeping in standard containers (the
// tree walk): every block comes from the engine's heap (AllocateZeroed), so
// the failure injection reaches it, and the library, built without
// exceptions, has no way to tell a container that memory ran out. So a
// request the heap refuses is served from a reserve set aside for the
// purpose, and the failure is recorded in the thread's HeapWatch; the code
// that watches ends its work at the next step and reports no memory. Only
// when the reserve is used up as well (memory ran out again while the work
// was ending) does the process end, with a message.
#pragma once

#include <atomic>
#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace trawl::platform {

// Bytes set aside once per process for requests the heap refuses. They
// carry a walk to its end: the listing in progress, the entries and errors
// of the files being searched, and the paths of the directories queued (a
// few hundred bytes each). Large buffers do not come from here: they are
// HeapBuffers, whose growth fails in the open.
constexpr size_t kHeapReserve = 1 << 20;

void* AllocateOrReserve(size_t size);
void ReleaseOrReserve(void* block);
// Whether `block` came from the reserve (for tests).
bool InReserve(const void* block);

// Where a thread records that the heap refused it: `failed` is set (and
// `stop`, when given, so that the work ends). Scopes nest; a thread outside
// every scope is served from the reserve unnoticed.
class HeapWatch {
public:
    HeapWatch(std::atomic<bool>* failed, std::atomic<bool>* stop);
    ~HeapWatch();
    HeapWatch(const HeapWatch&) = delete;
    HeapWatch& operator=(const HeapWatch&) = delete;

    // Called by AllocateOrReserve when the heap refused a block.
    static void NoteRefusal();

private:
    std::atomic<bool>* failed_;
    std::atomic<bool>* stop_;
    HeapWatch* outer_;
};

template <typename T>
struct HeapAllocator {
    using value_type = T;
    HeapAllocator() = default;
    template <typename U>
    HeapAllocator(const HeapAllocator<U>&) {}
    T* allocate(size_t count) { return static_cast<T*>(AllocateOrReserve(count * sizeof(T))); }
    void deallocate(T* block, size_t) { ReleaseOrReserve(block); }
    template <typename U>
    bool operator==(const HeapAllocator<U>&) const { return true; }
    template <typename U>
    bool operator!=(const HeapAllocator<U>&) const { return false; }
};

using String = std::basic_string<char, std::char_traits<char>, HeapAllocator<char>>;
using WideString = std::basic_string<wchar_t, std::char_traits<wchar_t>, HeapAllocator<wchar_t>>;
template <typename T>
using Vector = std::vector<T, HeapAllocator<T>>;

// A value shared by reference count, its block from AllocateOrReserve. (Not
// std::shared_ptr: its control block is a polymorphic object, and this code
// is built without RTTI while the unit tests that link it statically check
// every virtual call against the type information they have.)
template <typename Value>
struct SharedBlock {
    std::atomic<long> references;
    Value value;
};

template <typename T>
class Shared {
    using Value = std::remove_const_t<T>;
    using Block = SharedBlock<Value>;  // the same for T and const T

public:
    Shared() = default;
    Shared(std::nullptr_t) {}
    Shared(const Shared& other) : block_(other.block_) { Retain(); }
    template <typename U, typename = std::enable_if_t<std::is_same_v<std::remove_const_t<U>, Value>>>
    Shared(const Shared<U>& other) : block_(other.block_) {
        Retain();
    }
    Shared(Shared&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
    Shared& operator=(Shared other) noexcept {
        std::swap(block_, other.block_);
        return *this;
    }
    ~Shared() {
        if (block_ == nullptr || block_->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        block_->~Block();
        ReleaseOrReserve(block_);
    }

    T* get() const { return block_ != nullptr ? &block_->value : nullptr; }
    T* operator->() const { return &block_->value; }
    T& operator*() const { return block_->value; }
    bool operator==(std::nullptr_t) const { return block_ == nullptr; }
    bool operator!=(std::nullptr_t) const { return block_ != nullptr; }

    template <typename... Arguments>
    static Shared Make(Arguments&&... arguments) {
        Shared made;
        made.block_ = new (AllocateOrReserve(sizeof(Block))) Block{{1}, Value(std::forward<Arguments>(arguments)...)};
        return made;
    }

private:
    template <typename U>
    friend class Shared;
    void Retain() const {
        if (block_ != nullptr) block_->references.fetch_add(1, std::memory_order_relaxed);
    }
    Block* block_ = nullptr;
};

template <typename T, typename... Arguments>
Shared<T> MakeShared(Arguments&&... arguments) {
    return Shared<T>::Make(std::forward<Arguments>(arguments)...);
}

// One object from the engine's heap, for state as large as a directory
// listing's buffer (too large for the reserve): null when the heap refuses
// it, which the thread's HeapWatch is told too, so that the work ends as for
// any block refused. The block is not zeroed: the object's own initialisers
// say what it starts as (zeroing a listing's 64 KiB buffer that getdents64
// fills anyway cost a walk of a kernel tree 5,000 such clears).
template <typename T>
T* NewObject() {
    void* memory = Reallocate(nullptr, sizeof(T));
    if (memory == nullptr) {
        HeapWatch::NoteRefusal();
        return nullptr;
    }
    return new (memory) T;
}

template <typename T>
void DeleteObject(T* object) {
    if (object == nullptr) return;
    object->~T();
    Release(object);
}

// A growable array of plain values whose growth can fail: false from
// Resize or Append leaves it as it was.
template <typename T>
class HeapBuffer {
public:
    HeapBuffer() = default;
    ~HeapBuffer() { platform::Release(data_); }
    HeapBuffer(const HeapBuffer&) = delete;
    HeapBuffer& operator=(const HeapBuffer&) = delete;
    HeapBuffer(HeapBuffer&& other) noexcept : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
        other.data_ = nullptr;
        other.size_ = other.capacity_ = 0;
    }
    HeapBuffer& operator=(HeapBuffer&& other) noexcept {
        if (this != &other) {
            platform::Release(data_);
            data_ = other.data_;
            size_ = other.size_;
            capacity_ = other.capacity_;
            other.data_ = nullptr;
            other.size_ = other.capacity_ = 0;
        }
        return *this;
    }

    T* data() { return data_; }
    const T* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear() { size_ = 0; }
    // Within the capacity: never fails.
    void Shrink(size_t size) {
        if (size < size_) size_ = size;
    }

    bool Resize(size_t size) {
        if (size > capacity_ && !Reserve(size)) return false;
        size_ = size;
        return true;
    }
    bool Append(const T* items, size_t count) {
        if (count > static_cast<size_t>(-1) / sizeof(T) - size_) return false;
        if (size_ + count > capacity_ && !Reserve(Grown(size_ + count))) return false;
        for (size_t i = 0; i < count; ++i) data_[size_ + i] = items[i];
        size_ += count;
        return true;
    }
    bool Assign(const T* items, size_t count) {
        clear();
        return Append(items, count);
    }

private:
    static size_t Grown(size_t needed) {
        const size_t doubled = capacity_limit() / 2 > needed ? needed * 2 : needed;
        return doubled < 64 ? 64 : doubled;
    }
    static size_t capacity_limit() { return static_cast<size_t>(-1) / sizeof(T); }
    bool Reserve(size_t capacity) {
        if (capacity > capacity_limit()) return false;
        void* grown = Reallocate(data_, capacity * sizeof(T));
        if (grown == nullptr) return false;
        data_ = static_cast<T*>(grown);
        capacity_ = capacity;
        return true;
    }
    T* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

}  // namespace trawl::platform
