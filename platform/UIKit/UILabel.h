// A label: shows a text; takes no touches, so they reach the view below it. Main thread only.
#pragma once

#include "UIKit/UIView.h"

class UILabel : public UIView {
    OBJC_CLASS_DECL(UILabel)
public:
    UILabel() { setUserInteractionEnabled(false); }  // also for a label used without init
    UILabel* initWithFrame(CGRect frame);
    NSString* text() const { return m_text; }
    void setText(NSString* text);  // retains the new text, releases the old
    void dealloc() override;

private:
    NSString* m_text = nullptr;
};
