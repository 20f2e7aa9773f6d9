// The SDL renderer a window draws with: the graphics card's, except where GL itself
// rasterizes on the CPU (llvmpipe, softpipe: an X server without direct rendering, such as
// Xvfb, a VNC or a remote display), where SDL's own software renderer paints this window's
// rectangles and text for a fraction of the CPU (GL's rasterizer wakes a dozen threads for
// every frame). Main thread only; not callback-safe.
#pragma once

#include <SDL2/SDL.h>

// Null, SDL's error set, when no renderer opens. `hidden`: a window never shown, drawn in
// software straight away.
SDL_Renderer* createWindowRenderer(SDL_Window* window, bool hidden);
