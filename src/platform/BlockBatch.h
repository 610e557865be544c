#pragma once
// Block allocation for the many small pieces of one piece of work (a plan run).

#include <cstddef>
#include <limits>
#include <new>

namespace vz {

// While a batch lives on a thread, the pieces allocated through it on that thread are carved
// from shared blocks instead of being allocated one by one; a block is freed with the last
// piece carved from it, on whichever thread that happens. Pieces are never reused, so this is
// for many small things made at once that go together (a run's rows' parts, its caches):
// blocks keep the heap from growing by a page at a time for them. Batches nest.
class BlockBatch {
public:
    BlockBatch() noexcept;
    ~BlockBatch();
    BlockBatch(const BlockBatch&) = delete;
    BlockBatch& operator=(const BlockBatch&) = delete;

    // Memory for `bytes`, aligned for any type of alignment up to 16, from the thread's batch
    // when there is one (else from the heap); given back by release().
    static void* allocate(std::size_t bytes);
    static void release(void* memory) noexcept;

    // An allocator over allocate() and release().
    template <class T> struct Allocator {
        static_assert(alignof(T) <= 16);
        using value_type = T;
        Allocator() noexcept = default;
        template <class U> Allocator(const Allocator<U>&) noexcept {} // NOLINT
        T* allocate(std::size_t n) {
            if (n > std::numeric_limits<std::size_t>::max() / 2 / sizeof(T))
                throw std::bad_array_new_length();
            return static_cast<T*>(BlockBatch::allocate(n * sizeof(T)));
        }
        void deallocate(T* p, std::size_t) noexcept { BlockBatch::release(p); }
        template <class U> friend bool operator==(const Allocator&, const Allocator<U>&) noexcept {
            return true;
        }
    };

    struct Block;

private:
    BlockBatch* previous_;
    Block* block_ = nullptr; // the one carved from now; the batch holds it
};

} // namespace vz
