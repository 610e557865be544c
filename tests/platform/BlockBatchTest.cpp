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

#if defined(__SANITIZE_ADDRESS__)
// A piece given back inside a block that lives on is reported when used, as freed memory is.
TEST(BlockBatchDeathTest, APieceReleasedInALiveBlockIsReportedWhenUsed) {
    BlockBatch batch;
    void* kept = BlockBatch::allocate(64);
    auto* released = static_cast<volatile char*>(BlockBatch::allocate(64));
    released[0] = 1;
    BlockBatch::release(const_cast<char*>(released));
    EXPECT_DEATH(released[0] = 2, "use-after-poison");
    BlockBatch::release(kept);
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
