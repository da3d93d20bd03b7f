#pragma once
// Below: the kit. Above: another window, which a lower window may not include.
#include "app/model/kit/Kit.hpp"
#include "app/model/planning/Plan.hpp"
