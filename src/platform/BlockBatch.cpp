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
    // The batch while it carves from the block, and each piece in use.
    std::atomic<std::size_t> holders{1};
    std::size_t used = 0;
    alignas(16) std::byte storage[kBytes];
};

namespace {

thread_local BlockBatch* currentBatch = nullptr;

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
#else
void markReleased(void*, std::size_t) noexcept {}
#endif

} // namespace

BlockBatch::BlockBatch() noexcept : previous_(currentBatch) {
    currentBatch = this;
}

BlockBatch::~BlockBatch() {
    currentBatch = previous_;
    for (Block* block : blocks_)
        if (block != nullptr) block->release();
}

void* BlockBatch::allocate(std::size_t bytes, Lifetime lifetime) {
    const std::size_t size = kHeaderBytes + (bytes + 15) / 16 * 16;
    BlockBatch* batch = currentBatch;
    Block* block = nullptr;
    void* memory = nullptr;
    if (batch == nullptr || size > kLargestCarved) {
        memory = ::operator new(size);
    } else {
        Block*& current = batch->blocks_[static_cast<std::size_t>(lifetime)];
        if (current == nullptr || current->used + size > Block::kBytes) {
            Block* fresh = new Block;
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
        // The block may go with this piece: mark the piece first.
        markReleased(header, header->size);
        block->release();
    } else {
        ::operator delete(header);
    }
}

} // namespace vz
