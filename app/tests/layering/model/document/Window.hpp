#pragma once
// The document window composes the others.
#include "app/model/planning/Plan.hpp"
#include "app/model/settings/Form.hpp"
