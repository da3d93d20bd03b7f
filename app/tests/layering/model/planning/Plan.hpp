#pragma once
// The kit and what another window shares may be included; another window's own header may not.
#include "app/model/kit/Kit.hpp"
#include "app/model/settings/Shared.hpp"
#include "app/model/settings/Form.hpp"
