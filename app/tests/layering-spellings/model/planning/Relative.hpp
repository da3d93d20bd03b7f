#pragma once
#include "../signing/Session.hpp"
