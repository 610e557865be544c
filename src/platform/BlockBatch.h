#pragma once
// Block allocation for the many small pieces of one piece of work (a plan run).

#include <cstddef>
#include <limits>
#include <memory>
#include <new>

namespace vz {

// While a batch lives on a thread, the pieces allocated through it on that thread are carved
// from shared blocks instead of being allocated one by one; a block is freed with the last
// piece carved from it, on whichever thread that happens. This is for many small things made
// at once that go together (a run's rows' parts, its caches): blocks keep the heap from growing
// by a page at a time for them. Batches nest.
//
// A piece given back on its batch's thread while the batch lives (a row dropped or rolled back
// in a run) is kept for the next piece of its size and lifetime, so that a run that goes back
// and forth reuses memory it has touched instead of carving fresh pages; any other piece is
// only marked free in its block.
//
// A block is freed only with its last piece, so one long-lived piece would keep a block of
// short-lived ones: each piece is carved from the blocks of its lifetime, and pieces of
// different lifetimes never share a block.
class BlockBatch {
public:
    enum class Lifetime : unsigned char {
        Result, // goes with what the work hands back (a run's rows)
        Work,   // goes when the work ends (a run's books, the records' saved states)
        Store,  // goes with the records the work wrote to (their histories of the run)
    };
    static constexpr std::size_t kLifetimes = 3;

    BlockBatch() noexcept;
    ~BlockBatch();
    BlockBatch(const BlockBatch&) = delete;
    BlockBatch& operator=(const BlockBatch&) = delete;

    // Memory for `bytes`, aligned for any type of alignment up to 16, from the thread's batch
    // when there is one (else from the heap); given back by release().
    static void* allocate(std::size_t bytes, Lifetime lifetime = Lifetime::Result);
    static void release(void* memory) noexcept;

    // Owns a piece: gives it back when it goes.
    struct Release {
        void operator()(void* memory) const noexcept { BlockBatch::release(memory); }
    };
    using Piece = std::unique_ptr<std::byte[], Release>;
    static Piece allocatePiece(std::size_t bytes, Lifetime lifetime) {
        return Piece(static_cast<std::byte*>(allocate(bytes, lifetime)));
    }

    // An allocator over allocate() and release().
    template <class T, Lifetime L = Lifetime::Result> struct Allocator {
        static_assert(alignof(T) <= 16);
        using value_type = T;
        template <class U> struct rebind { using other = Allocator<U, L>; };
        Allocator() noexcept = default;
        template <class U> Allocator(const Allocator<U, L>&) noexcept {} // NOLINT
        T* allocate(std::size_t n) {
            if (n > std::numeric_limits<std::size_t>::max() / 2 / sizeof(T))
                throw std::bad_array_new_length();
            return static_cast<T*>(BlockBatch::allocate(n * sizeof(T), L));
        }
        void deallocate(T* p, std::size_t) noexcept { BlockBatch::release(p); }
        template <class U> friend bool operator==(const Allocator&, const Allocator<U, L>&) noexcept {
            return true;
        }
    };

    struct Block;

private:
    // Pieces given back for reuse, of one size; the list runs through the pieces' headers.
    struct FreeList {
        std::size_t size = 0; // 0 while the list is unused
        void* head = nullptr;
    };
    static constexpr std::size_t kFreeSizes = 8; // sizes kept apart per lifetime

    // Keeps a piece carved by this batch for reuse; false when no list takes its size.
    bool keep(void* header, std::size_t size, Lifetime lifetime) noexcept;
    // A kept piece of that size and lifetime, or null.
    void* reuse(std::size_t size, Lifetime lifetime) noexcept;

    BlockBatch* previous_;
    unsigned long long serial_;      // tells this batch's blocks from those of an earlier one
    Block* blocks_[kLifetimes] = {}; // the ones carved from now, one per lifetime; the batch holds them
    FreeList free_[kLifetimes][kFreeSizes] = {};
};

} // namespace vz
