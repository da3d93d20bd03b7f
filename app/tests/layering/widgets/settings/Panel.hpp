#pragma once
// The window's model is shared with the views of the screens the window shows, not with
// those of another window.
#include "app/model/document/Window.hpp"
