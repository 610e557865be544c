#include "platform/BlockBatch.h"

#include <atomic>
#include <cstddef>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace vz {

struct BlockBatch::Block {
    static constexpr std::size_t kBytes = 256 * 1024 - 64;
    // Leaves the storage untouched: a page is first written when a piece on it is used.
    Block() noexcept {} // NOLINT(modernize-use-equals-default)
    void hold() noexcept { holders.fetch_add(1, std::memory_order_relaxed); }
    void release() noexcept {
        if (holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    // The batch while it carves from the block, and each piece in use or kept for reuse.
    std::atomic<std::size_t> holders{1};
    std::size_t used = 0;
    unsigned long long batch = 0; // the serial of the batch that carves from it
    BlockBatch::Lifetime lifetime = BlockBatch::Lifetime::Result;
    alignas(16) std::byte storage[kBytes];
};

namespace {

thread_local BlockBatch* currentBatch = nullptr;
std::atomic<unsigned long long> batchSerials{0};

// Each piece starts with the block it was carved from (null when from the heap) and the size
// it was carved with.
struct alignas(16) PieceHeader {
    BlockBatch::Block* block;
    std::size_t size;
};

constexpr std::size_t kHeaderBytes = sizeof(PieceHeader);
static_assert(kHeaderBytes == 16 && __STDCPP_DEFAULT_NEW_ALIGNMENT__ >= 16);
// Larger pieces come from the heap.
constexpr std::size_t kLargestCarved = BlockBatch::Block::kBytes / 16;

// A block's memory is one allocation to AddressSanitizer. Pieces are never carved twice, so a
// released piece is marked unusable, and a later use of it is reported as with any freed memory.
#if defined(__SANITIZE_ADDRESS__)
void markReleased(void* piece, std::size_t bytes) noexcept {
    ASAN_POISON_MEMORY_REGION(piece, bytes);
}
void markInUse(void* piece, std::size_t bytes) noexcept {
    ASAN_UNPOISON_MEMORY_REGION(piece, bytes);
}
#else
void markReleased(void*, std::size_t) noexcept {}
void markInUse(void*, std::size_t) noexcept {}
#endif

// A kept piece's header holds its block and, in place of its size, the next kept piece.
PieceHeader* headerOf(void* piece) noexcept {
    return std::launder(reinterpret_cast<PieceHeader*>(piece));
}
void* nextKept(void* piece) noexcept {
    return reinterpret_cast<void*>(headerOf(piece)->size); // NOLINT: the link kept in the size
}
void setNextKept(void* piece, void* next) noexcept {
    headerOf(piece)->size = reinterpret_cast<std::size_t>(next); // NOLINT
}

} // namespace

BlockBatch::BlockBatch() noexcept
    : previous_(currentBatch), serial_(batchSerials.fetch_add(1, std::memory_order_relaxed) + 1) {
    currentBatch = this;
}

BlockBatch::~BlockBatch() {
    currentBatch = previous_;
    for (auto& lists : free_)
        for (FreeList& list : lists)
            for (void* piece = list.head; piece != nullptr;) {
                void* next = nextKept(piece);
                headerOf(piece)->block->release();
                piece = next;
            }
    for (Block* block : blocks_)
        if (block != nullptr) block->release();
}

bool BlockBatch::keep(void* header, std::size_t size, Lifetime lifetime) noexcept {
    for (FreeList& list : free_[static_cast<std::size_t>(lifetime)]) {
        if (list.size == 0) list.size = size;
        if (list.size != size) continue;
        setNextKept(header, list.head);
        list.head = header;
        return true;
    }
    return false;
}

void* BlockBatch::reuse(std::size_t size, Lifetime lifetime) noexcept {
    for (FreeList& list : free_[static_cast<std::size_t>(lifetime)]) {
        if (list.size == 0) return nullptr;
        if (list.size != size) continue;
        void* piece = list.head;
        if (piece != nullptr) {
            list.head = nextKept(piece);
            headerOf(piece)->size = size;
        }
        return piece;
    }
    return nullptr;
}

void* BlockBatch::allocate(std::size_t bytes, Lifetime lifetime) {
    const std::size_t size = kHeaderBytes + (bytes + 15) / 16 * 16;
    BlockBatch* batch = currentBatch;
    Block* block = nullptr;
    void* memory = nullptr;
    if (batch == nullptr || size > kLargestCarved) {
        memory = ::operator new(size);
    } else if (void* kept = batch->reuse(size, lifetime)) {
        // The kept piece still holds its block.
        markInUse(static_cast<std::byte*>(kept) + kHeaderBytes, size - kHeaderBytes);
        return static_cast<std::byte*>(kept) + kHeaderBytes;
    } else {
        Block*& current = batch->blocks_[static_cast<std::size_t>(lifetime)];
        if (current == nullptr || current->used + size > Block::kBytes) {
            Block* fresh = new Block;
            fresh->batch = batch->serial_;
            fresh->lifetime = lifetime;
            if (current != nullptr) current->release();
            current = fresh;
        }
        block = current;
        memory = block->storage + block->used;
        block->used += size;
        block->hold();
    }
    ::new (memory) PieceHeader{block, size};
    return static_cast<std::byte*>(memory) + kHeaderBytes;
}

void BlockBatch::release(void* memory) noexcept {
    auto* header =
        std::launder(reinterpret_cast<PieceHeader*>(static_cast<std::byte*>(memory) - kHeaderBytes));
    if (Block* block = header->block) {
        BlockBatch* batch = currentBatch;
        const std::size_t size = header->size;
        if (batch != nullptr && block->batch == batch->serial_ &&
            batch->keep(header, size, block->lifetime)) {
            // Kept for reuse: the piece (not its header) is marked free meanwhile.
            markReleased(static_cast<std::byte*>(memory), size - kHeaderBytes);
            return;
        }
        // The block may go with this piece: mark the piece first.
        markReleased(header, size);
        block->release();
    } else {
        ::operator delete(header);
    }
}

} // namespace vz
