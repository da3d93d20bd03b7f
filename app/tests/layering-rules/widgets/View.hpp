#pragma once
#include "app/model/Model.hpp"
