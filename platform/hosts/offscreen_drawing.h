// The window's picture drawn off screen at `scale` pixels a point (a screenshot, a test's
// capture): as RGBA pixels, or as the screen's description (JSON), its long lines wrapped as
// the picture's font wraps them. SDL's video up. Main thread only; not callback-safe.
#pragma once

#include <string>
#include <vector>

#include "visuals/screen_description.h"

class UIWindow;

bool drawOffScreen(UIWindow* window, const HostOverlay& overlay, int scale, std::vector<unsigned char>& rgba,
                   int& width, int& height, std::string& error);
bool describeOffScreen(UIWindow* window, const HostOverlay& overlay, int scale, std::string& json,
                       std::string& error);
