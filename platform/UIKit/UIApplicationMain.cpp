// The application loop. Alone in its file: the host and the interface description it calls
// are defined by the programs, so code that never starts an application does not need them.
#include "UIKit/UIApplication.h"

int UIApplicationMain(int argc, char* argv[], NSString*, NSString*)
{
    int status = 0;
    std::unique_ptr<UIApplicationHost> host = UIApplicationCreateHost(argc, argv, status);
    if (!host) return status;
    if (!host->prepare()) return host->exitStatus();
    UIApplication* app = UIApplication::sharedApplication();
    UIApplicationLoadInterfaceDescription(app);
    if (app->delegate()) app->delegate()->applicationDidFinishLaunching(app);
    return host->run(app);
}
