// Touches: locations are kept in window coordinates and converted on request.
#include "UIKit/UITouch.h"

#include "UIKit/UIView.h"

Class UITouch::klass()
{
    static Class cls = objc_allocateClassPair(NSObject::klass(), "UITouch");
    return cls;
}

CGPoint UITouch::locationInView(const UIView* view) const
{
    return view ? view->convertPointFromView(m_location, nullptr) : m_location;
}

CGPoint UITouch::previousLocationInView(const UIView* view) const
{
    return view ? view->convertPointFromView(m_previous, nullptr) : m_previous;
}
