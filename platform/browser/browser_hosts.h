// The browser's hosts, picked by browser_registry.cpp from the arguments the page's script
// passes to main:
//   render PROGRAM   renders the script set by tonkel_render_set_script (and the microphone set
//                    by tonkel_render_set_mic) offline, as PROGRAM --script S --out OUT.wav does;
//   screen PROGRAM T plays the script set by tonkel_screen_set_script up to T seconds, as
//                    PROGRAM --screenshot OUT.json --script S --at T does, and describes the
//                    screen then (tonkel_screen_output);
//   live             the application in the AudioWorklet: run() returns at once and the
//                    worklet drives it through the tonkel_live_* functions, one quantum a call.
// The application's thread only; not callback-safe.
#pragma once

#include <memory>
#include <string>

#include <UIKit/UIApplication.h>

std::unique_ptr<UIApplicationHost> makeBrowserRenderHost(std::string program);
std::unique_ptr<UIApplicationHost> makeBrowserLiveHost();
std::unique_ptr<UIApplicationHost> makeBrowserScreenHost(std::string program, double at);
