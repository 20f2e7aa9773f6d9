// Where the phone's 320 x 480 point screen sits in an SDL window of any size: scaled to fit,
// its aspect kept, centred between bars (letterbox). One layout converts between points and
// the units of one surface (window coordinates for input, pixels for drawing). Pure value
// type, any thread; callback-safe.
#pragma once

#include <SDL2/SDL.h>
#include <UIKit/UIGeometry.h>

#include "visuals/screen_description.h"

struct ScreenLayout {
    static constexpr float kWidth = screen::kWidth;   // points
    static constexpr float kHeight = screen::kHeight;  // points

    float scale = 1.0f;                    // units per point
    float offsetX = 0.0f, offsetY = 0.0f;  // where the screen's top left corner lies, in units

    // The largest screen that fits `width` x `height` units, centred.
    static ScreenLayout fit(float width, float height);

    CGPoint toPoint(float unitX, float unitY) const
    {
        return CGPointMake((unitX - offsetX) / scale, (unitY - offsetY) / scale);
    }
    SDL_FPoint toUnits(CGPoint point) const
    {
        return SDL_FPoint{offsetX + point.x * scale, offsetY + point.y * scale};
    }
    // The pixels covering a rectangle in points, edges rounded to whole units.
    SDL_Rect toUnits(CGRect rect) const;
};
