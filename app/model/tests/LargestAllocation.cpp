/*
 * Replaces global new and delete with malloc and free, and keeps in a per-thread variable the
 * greatest size asked for since the last reset. The array form of new calls the scalar one, so
 * both are counted.
 */
#include "app/model/tests/LargestAllocation.hpp"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace tesk::app::testing {
namespace {

thread_local std::size_t largest = 0;

} // namespace

void forgetLargestAllocation() noexcept { largest = 0; }
std::size_t largestAllocation() noexcept { return largest; }

} // namespace tesk::app::testing

void* operator new(std::size_t size) {
    tesk::app::testing::largest = std::max(tesk::app::testing::largest, size);
    // malloc(0) may return null, which would be taken for exhaustion here, so a zero size asks for
    // one byte.
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
