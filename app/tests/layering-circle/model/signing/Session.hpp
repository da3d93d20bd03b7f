#pragma once
#include "app/model/kit/Kit.hpp"
#include "app/model/settings/Form.hpp"
#include "app/model/planning/Plan.hpp"
