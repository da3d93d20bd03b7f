#pragma once
// Its own window's model may be included; another window's own model header may not.
#include "app/model/planning/Plan.hpp"
#include "app/model/settings/Form.hpp"
