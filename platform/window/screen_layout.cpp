#include "screen_layout.h"

#include <algorithm>
#include <cmath>

ScreenLayout ScreenLayout::fit(float width, float height)
{
    ScreenLayout layout;
    if (!(width > 0) || !(height > 0)) return layout;
    layout.scale = std::min(width / kWidth, height / kHeight);
    layout.offsetX = (width - kWidth * layout.scale) / 2;
    layout.offsetY = (height - kHeight * layout.scale) / 2;
    return layout;
}

SDL_Rect ScreenLayout::toUnits(CGRect rect) const
{
    const SDL_FPoint a = toUnits(rect.origin);
    const SDL_FPoint b =
        toUnits(CGPointMake(rect.origin.x + rect.size.width, rect.origin.y + rect.size.height));
    const int x0 = static_cast<int>(std::lround(a.x));
    const int y0 = static_cast<int>(std::lround(a.y));
    return SDL_Rect{x0, y0, static_cast<int>(std::lround(b.x)) - x0, static_cast<int>(std::lround(b.y)) - y0};
}
