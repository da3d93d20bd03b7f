#pragma once
// Below it: the plan. Each header beside Plan.hpp includes this one back, spelled another way.
#include "app/model/planning/Plan.hpp"
