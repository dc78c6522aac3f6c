// Where a dialog goes so that it is centred over its owner and within the
// screen: pure integer arithmetic, shared by the dialog code and the tests.
#pragma once

namespace trawl {

struct ScreenRect {
    int left, top, right, bottom;
};
struct ScreenPoint {
    int x, y;
};

// x = owner.left + (ow - dw) / 2 (truncating toward zero), then clamped to
// [0, screenWidth - dw] with the lower bound winning, so a dialog wider than
// the screen goes to 0; likewise for y.
ScreenPoint CenteredPosition(const ScreenRect& owner, const ScreenRect& dialog, int screenWidth, int screenHeight);

}  // namespace trawl
