#pragma once
// Below it: the plan. Each file beside Plan.hpp includes this one back, spelled another way or
// from a header named otherwise (Header.h, read as a header by its name, and Included.inc, read
// because Plan.hpp includes it).
#include "app/model/planning/Plan.hpp"
