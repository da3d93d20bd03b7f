#pragma once
// The window's model, which the views of the screens in it bind to.
