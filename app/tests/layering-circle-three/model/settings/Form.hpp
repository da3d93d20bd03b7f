#pragma once
#include "app/model/kit/Kit.hpp"
#include "app/model/planning/Plan.hpp"
#include "app/model/document/Window.hpp"
