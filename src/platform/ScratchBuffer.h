#pragma once
// Room for a short list of values that is made and dropped again and again (a debt's few line
// items on every turn): on the stack for up to N values, on the heap past that.

#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace vz {

template <class T, std::size_t N> class ScratchBuffer {
public:
    // Room for n default values.
    explicit ScratchBuffer(std::size_t n) {
        if (n > N) {
            many_ = std::vector<T>(n);
            values_ = std::span<T>(many_);
        } else {
            values_ = std::span<T>(few_).first(n);
        }
    }
    ScratchBuffer(const ScratchBuffer&) = delete;
    ScratchBuffer& operator=(const ScratchBuffer&) = delete;

    std::span<T> span() noexcept { return values_; }

private:
    std::array<T, N> few_{};
    std::vector<T> many_;
    std::span<T> values_;
};

} // namespace vz
