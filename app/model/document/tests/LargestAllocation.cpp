#include "app/model/document/tests/LargestAllocation.hpp"

#include <algorithm>
#include <cstdlib>
#include <new>

// A sanitizer's runtime pairs its own operator new with its own delete: a replacement here would
// free memory that the runtime's new handed out inside shared libraries.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TESK_COUNTS_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TESK_COUNTS_ALLOCATIONS 0
#endif
#endif
#ifndef TESK_COUNTS_ALLOCATIONS
#define TESK_COUNTS_ALLOCATIONS 1
#endif

namespace tesk::app::testing {
namespace {

thread_local std::size_t largest = 0;

} // namespace

bool allocationsAreCounted() noexcept { return TESK_COUNTS_ALLOCATIONS != 0; }
void forgetLargestAllocation() noexcept { largest = 0; }
std::size_t largestAllocation() noexcept { return largest; }

} // namespace tesk::app::testing

#if TESK_COUNTS_ALLOCATIONS
void* operator new(std::size_t size) {
    tesk::app::testing::largest = std::max(tesk::app::testing::largest, size);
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
#endif
