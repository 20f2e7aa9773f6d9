// Labels.
#include "UIKit/UILabel.h"

Class UILabel::klass()
{
    static Class cls = objc_allocateClassPair(UIView::klass(), "UILabel");
    return cls;
}

UILabel* UILabel::initWithFrame(CGRect frame)
{
    UIView::initWithFrame(frame);
    return this;
}

void UILabel::setText(NSString* text) { objc_setProperty(this, nullptr, m_text, text, false, false); }

void UILabel::dealloc()
{
    if (m_text) m_text->release();
    m_text = nullptr;
    UIView::dealloc();
}
