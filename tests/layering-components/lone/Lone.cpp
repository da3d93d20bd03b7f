// Built by no default target. Its code includes nothing of the tree, only the standard library:
// a component the check reads no include from, as one whose flags the reader did not take.
#include <cstddef>

std::size_t lone() { return 0; }
