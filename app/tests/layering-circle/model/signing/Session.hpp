#pragma once
#include "app/model/planning/Plan.hpp"
