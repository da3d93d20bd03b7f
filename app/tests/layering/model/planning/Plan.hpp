#pragma once
// The window's model is shared with the views, not with the other models.
#include "app/model/document/Window.hpp"
