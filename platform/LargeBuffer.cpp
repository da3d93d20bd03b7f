#include "platform/LargeBuffer.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace tesk {

void platformAdviseLargeBuffer(void* data, std::size_t length) noexcept {
    constexpr std::uintptr_t hugePage = std::uintptr_t{2} << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const auto first = (start + hugePage - 1) & ~(hugePage - 1);
    const auto last = (start + length) & ~(hugePage - 1);
    if (data != nullptr && last > first) {
        // A refusal (no transparent huge pages) leaves ordinary pages, which work as well.
        (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
}

} // namespace tesk
