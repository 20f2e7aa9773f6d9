// The one place that picks the browser host: the page, not a person, writes these arguments.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "browser_hosts.h"

std::unique_ptr<UIApplicationHost> UIApplicationCreateHost(int argc, char* argv[], int& status)
{
    if (argc >= 3 && std::strcmp(argv[1], "render") == 0) return makeBrowserRenderHost(argv[2]);
    if (argc >= 4 && std::strcmp(argv[1], "screen") == 0) return makeBrowserScreenHost(argv[2], std::atof(argv[3]));
    if (argc >= 2 && std::strcmp(argv[1], "live") == 0) return makeBrowserLiveHost();
    std::fprintf(stderr, "tonkel: the page starts this module with 'render PROGRAM', 'screen PROGRAM T' or 'live'\n");
    status = 2;
    return nullptr;
}
