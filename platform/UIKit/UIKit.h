// The toolkit: application, window, views, touches, events, controls, accelerometer.
#pragma once

#include <Foundation/Foundation.h>

#include "UIKit/UIGeometry.h"
#include "UIKit/UIResponder.h"
#include "UIKit/UIView.h"
#include "UIKit/UITouch.h"
#include "UIKit/UIEvent.h"
#include "UIKit/UIWindow.h"
#include "UIKit/UIViewController.h"
#include "UIKit/UILabel.h"
#include "UIKit/UIControl.h"
#include "UIKit/UIAccelerometer.h"
#include "UIKit/UIApplication.h"
