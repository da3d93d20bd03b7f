#pragma once
// Its own window's model, the shared window model and a lower window's model may be
// included; a higher window's own model header may not.
#include "app/model/planning/Plan.hpp"
#include "app/model/document/Window.hpp"
#include "app/model/settings/Form.hpp"
#include "app/model/signing/Session.hpp"
