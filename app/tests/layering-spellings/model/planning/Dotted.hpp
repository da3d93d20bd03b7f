#pragma once
#include "app/model/kit/../signing/Session.hpp"
