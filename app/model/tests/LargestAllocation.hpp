#pragma once

// The largest single allocation a thread made since it last asked to forget: the test program
// replaces the global operator new with one that notes sizes per thread, so that a test can
// tell that a thread made no copy of something large.

#include <cstddef>

namespace tesk::app::testing {

void forgetLargestAllocation() noexcept;
std::size_t largestAllocation() noexcept;

} // namespace tesk::app::testing
