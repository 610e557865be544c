#include "platform/BlockBatch.h"

#include <cstddef>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace vz {
namespace {

// Pieces carved in a batch are aligned, do not overlap (each keeps the value written to it)
// and outlive the batch, whichever thread gives them back; nested batches and pieces too large
// to carve come and go as well.
TEST(BlockBatch, PiecesAreApartAlignedAndOutliveTheirBatch) {
    std::vector<std::pair<std::uint32_t*, std::uint32_t>> pieces;
    auto make = [&pieces](std::size_t bytes, std::uint32_t value) {
        auto* p = static_cast<std::uint32_t*>(BlockBatch::allocate(bytes));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0U);
        for (std::size_t k = 0; k < bytes / sizeof(std::uint32_t); ++k)
            p[k] = value;
        pieces.emplace_back(p, value);
    };
    {
        BlockBatch batch;
        for (std::uint32_t i = 0; i < 20000; ++i) { // several blocks' worth
            make(4 + i % 40 * 4, i);
            if (i % 1000 == 0) {
                BlockBatch inner;
                make(64, i + 100000);
            }
        }
        make(std::size_t{1} << 20, 7); // too large to carve: from the heap
    }
    const auto half = static_cast<std::ptrdiff_t>(pieces.size() / 2);
    std::thread([&pieces, half] {
        for (auto it = pieces.begin() + half; it != pieces.end(); ++it) {
            EXPECT_EQ(*it->first, it->second);
            BlockBatch::release(it->first);
        }
    }).join();
    pieces.resize(static_cast<std::size_t>(half));
    for (const auto& [p, value] : pieces) {
        EXPECT_EQ(*p, value);
        BlockBatch::release(p);
    }
    // Outside any batch a piece comes from the heap.
    void* loose = BlockBatch::allocate(32);
    BlockBatch::release(loose);
}

// A piece given back on its batch's thread while the batch lives is reused for the next piece of
// its size and lifetime, newest first; a piece of a nested batch, of another size or lifetime, or
// given back on another thread is not, and kept pieces go with their batch.
TEST(BlockBatch, PiecesGivenBackOnTheBatchThreadAreReused) {
    BlockBatch batch;
    void* a = BlockBatch::allocate(100);
    void* b = BlockBatch::allocate(100);
    void* other = BlockBatch::allocate(100, BlockBatch::Lifetime::Work);
    BlockBatch::release(a);
    BlockBatch::release(b);
    BlockBatch::release(other);
    EXPECT_EQ(BlockBatch::allocate(100), b);
    void* c = BlockBatch::allocate(97); // rounds up to the same size
    EXPECT_EQ(c, a);
    void* d = BlockBatch::allocate(100);
    EXPECT_NE(d, a);
    EXPECT_NE(d, other);
    void* e = BlockBatch::allocate(100, BlockBatch::Lifetime::Work);
    EXPECT_EQ(e, other);

    void* inner = nullptr;
    {
        BlockBatch nested;
        inner = BlockBatch::allocate(100);
    }
    BlockBatch::release(inner); // carved by the nested batch, which is gone
    void* abroad = BlockBatch::allocate(100);
    std::thread([abroad] { BlockBatch::release(abroad); }).join();
    void* f = BlockBatch::allocate(100);
    EXPECT_NE(f, inner);
    EXPECT_NE(f, abroad);

    // Kept pieces are given back with the batch (no leak under the sanitizer).
    for (void* piece : {b, c, d, e, f})
        BlockBatch::release(piece);
}

#if defined(__SANITIZE_ADDRESS__)
// A piece given back inside a block that lives on, or kept for reuse, is reported when used,
// as freed memory is; a kept piece handed out again is usable.
TEST(BlockBatchDeathTest, APieceReleasedInALiveBlockIsReportedWhenUsed) {
    BlockBatch batch;
    void* kept = BlockBatch::allocate(64);
    auto* released = static_cast<volatile char*>(BlockBatch::allocate(64));
    released[0] = 1;
    BlockBatch::release(const_cast<char*>(released));
    EXPECT_DEATH(released[0] = 2, "use-after-poison");
    auto* again = static_cast<volatile char*>(BlockBatch::allocate(64));
    ASSERT_EQ(again, released);
    again[63] = 3;
    BlockBatch::release(const_cast<char*>(again));
    std::thread([kept] { BlockBatch::release(kept); }).join(); // not kept: marked in its block
    EXPECT_DEATH(static_cast<volatile char*>(kept)[0] = 2, "use-after-poison");
}

// Pieces of different lifetimes never share a block: a piece that lives on does not keep the
// block of pieces that went, which is freed (not only marked) once they and the batch are gone.
TEST(BlockBatchDeathTest, ALongLivedPieceKeepsNoBlockOfAnotherLifetime) {
    void* lasting = nullptr;
    volatile char* result = nullptr;
    {
        BlockBatch batch;
        lasting = BlockBatch::allocate(64, BlockBatch::Lifetime::Store);
        void* work = BlockBatch::allocate(64, BlockBatch::Lifetime::Work);
        result = static_cast<volatile char*>(BlockBatch::allocate(64));
        result[0] = 1;
        BlockBatch::release(work);
        BlockBatch::release(const_cast<char*>(result));
    }
    EXPECT_DEATH(result[0] = 2, "heap-use-after-free");
    BlockBatch::release(lasting);
}
#endif

} // namespace
} // namespace vz
