// Views: a frame in the superview's coordinates, subviews (retained, back to front),
// hit-testing, coordinate conversion. The base class's touch handlers pass the message on to
// the next responder (the superview, or the view's controller). Main thread only; not
// callback-safe.
#pragma once

#include <string>
#include <vector>

#include "UIKit/UIGeometry.h"
#include "UIKit/UIResponder.h"

class UIWindow;
class UIViewController;

class UIView : public UIResponder {
    OBJC_CLASS_DECL(UIView)
public:
    UIView* initWithFrame(CGRect frame);

    CGRect frame() const { return m_frame; }
    void setFrame(CGRect frame) { m_frame = frame; }
    CGRect bounds() const { return CGRect{{0, 0}, m_frame.size}; }

    UIView* superview() const { return m_superview; }
    const std::vector<UIView*>& subviews() const { return m_subviews; }
    void addSubview(UIView* view);  // retains; moves the view from its old superview
    void removeFromSuperview();
    UIWindow* window() const;       // the window at the root of this view's tree, or null

    bool isUserInteractionEnabled() const { return m_userInteractionEnabled; }
    void setUserInteractionEnabled(bool enabled) { m_userInteractionEnabled = enabled; }
    bool isHidden() const { return m_hidden; }
    void setHidden(bool hidden) { m_hidden = hidden; }

    // A name the interface description gives a view so that hosts can find it.
    const std::string& accessibilityIdentifier() const { return m_identifier; }
    void setAccessibilityIdentifier(const std::string& identifier) { m_identifier = identifier; }
    UIView* viewWithIdentifier(const std::string& identifier);  // this view or a descendant

    // point is in this view's coordinates. The deepest visible, interactive view containing it;
    // views that do not take touches (a label) let them through to the view below.
    UIView* hitTest(CGPoint point);
    bool pointInside(CGPoint point) const { return CGRectContainsPoint(bounds(), point); }
    CGPoint convertPointToView(CGPoint point, const UIView* view) const;    // view null: window
    CGPoint convertPointFromView(CGPoint point, const UIView* view) const;  // view null: window

    UIResponder* nextResponder() const override;
    void dealloc() override;

protected:
    CGPoint originInWindow() const;

private:
    friend class UIViewController;
    CGRect m_frame{};
    UIView* m_superview = nullptr;  // not retained
    std::vector<UIView*> m_subviews;
    UIViewController* m_controller = nullptr;  // not retained: the controller owns its view
    bool m_userInteractionEnabled = true;
    bool m_hidden = false;
    std::string m_identifier;
};
