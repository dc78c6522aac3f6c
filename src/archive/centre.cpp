/*
 * Centres a dialog over its owner, then moves it as far as needed to stay on the screen.
 */
#include "archive/centre.h"

namespace trawl {
namespace {
// The lower bound is applied last: a dialog 900 wide on a screen of 800 gives high -100, and the
// result is 0.
int Clamp(int value, int high) {
    if (value > high) value = high;
    return value < 0 ? 0 : value;
}
}  // namespace

ScreenPoint CenteredPosition(const ScreenRect& owner, const ScreenRect& dialog, int screenWidth, int screenHeight) {
    const int dw = dialog.right - dialog.left;
    const int dh = dialog.bottom - dialog.top;
    const int ow = owner.right - owner.left;
    const int oh = owner.bottom - owner.top;
    const int x = owner.left + (ow - dw) / 2;
    const int y = owner.top + (oh - dh) / 2;
    return {Clamp(x, screenWidth - dw), Clamp(y, screenHeight - dh)};
}

}  // namespace trawl
