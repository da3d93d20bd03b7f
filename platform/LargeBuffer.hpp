#pragma once

#include <cstddef>

namespace tesk {

// Asks the kernel to back the whole 2 MiB pages inside a large fresh buffer with huge pages
// where it can, so that the buffer's first touch faults once per 2 MiB instead of once per
// 4 KiB (on virtual machines each fault is dear). Advice only: nothing changes where it is not
// supported, and the buffer's contents and lifetime stay the caller's.
void platformAdviseLargeBuffer(void* data, std::size_t length) noexcept;

// Room for `count` elements in all, and the advice above for the room not yet written.
template <typename Vector>
void platformReserveLargeBuffer(Vector& buffer, std::size_t count) {
    buffer.reserve(count);
    platformAdviseLargeBuffer(buffer.data() + buffer.size(),
                              (buffer.capacity() - buffer.size()) * sizeof(typename Vector::value_type));
}

} // namespace tesk
