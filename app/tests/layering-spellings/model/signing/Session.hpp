#pragma once
// Below it: the plan. Each file beside Plan.hpp includes this one back, spelled another way or
// from a header named otherwise (Header.h and Included.inc are alike: each is read on its own).
#include "app/model/planning/Plan.hpp"
