// A window whose rows are labelled through a helper: the check must see the texts at the calls.
#include "app/model/kit/UiText.hpp"

namespace tesk::app {

std::string row(UiTextLiteral label) { return uiText(label); }

std::string rows() { return row(uiTextLiteral("Translated")) + row(uiTextLiteral("Shown through a helper, never translated")); }

} // namespace tesk::app
