// What both the program and the window tests set up before the first window:
// the style and the fonts that stand in for the layout's Windows fonts.
#pragma once

namespace korvel {

void SetUpApplicationLook();

}  // namespace korvel
