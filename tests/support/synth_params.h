// Saves the synthesis parameters and restores them after a test, so that tests which write
// them do not depend on their order.
#pragma once

#include "tonkelViewController.h"

class SynthParamsGuard {
public:
    SynthParamsGuard()
        : m_fc(g_fc), m_fm(g_fm), m_fcOffset(g_fcOffset), m_fmOffset(g_fmOffset), m_beta(g_beta)
#if !TONKEL_TWO_BUTTON_LAYOUT
          , m_toggle(toggle)
#endif
    {
    }
    ~SynthParamsGuard()
    {
        g_fc = m_fc;
        g_fm = m_fm;
        g_fcOffset = m_fcOffset;
        g_fmOffset = m_fmOffset;
        g_beta = m_beta;
#if !TONKEL_TWO_BUTTON_LAYOUT
        toggle = m_toggle;
#endif
    }

private:
    double m_fc, m_fm, m_fcOffset, m_fmOffset, m_beta;
#if !TONKEL_TWO_BUTTON_LAYOUT
    bool m_toggle;
#endif
};
