// The entry point: the outermost autorelease pool around the application loop.
#include <UIKit/UIKit.h>

int main(int argc, char* argv[])
{
    NSAutoreleasePool* pool = NSAutoreleasePool::alloc()->init();
    int retVal = UIApplicationMain(argc, argv, nullptr, nullptr);
    pool->release();
    return retVal;
}
