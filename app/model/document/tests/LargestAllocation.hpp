#pragma once

// The largest single allocation a thread made since it last asked to forget: the test program
// replaces the global operator new with one that notes sizes per thread, so that a test can
// tell that a thread made no copy of something large. Under the sanitizers, which bring their
// own operator new, nothing is replaced and nothing is counted.

#include <cstddef>

namespace tesk::app::testing {

bool allocationsAreCounted() noexcept;
void forgetLargestAllocation() noexcept;
std::size_t largestAllocation() noexcept;

} // namespace tesk::app::testing
