/*
 * Maps an operation to a string literal, so the result lives as long as the program and the caller
 * never frees it. The function keeps no state.
 */
#include "AudioToolbox/AudioDevice.h"

const char* AudioOperationName(AudioOperation operation)
{
    // There is no default case, so a compiler that warns about unhandled enumerators can point out
    // an operation added without a name.
    switch (operation) {
    case AudioOperation::SessionInitialize: return "SessionInitialize";
    case AudioOperation::SessionSetActive: return "SessionSetActive";
    case AudioOperation::SessionSetProperty: return "SessionSetProperty";
    case AudioOperation::SessionGetProperty: return "SessionGetProperty";
    case AudioOperation::SessionAddPropertyListener: return "SessionAddPropertyListener";
    case AudioOperation::ComponentFindNext: return "ComponentFindNext";
    case AudioOperation::ComponentInstanceNew: return "ComponentInstanceNew";
    case AudioOperation::ComponentInstanceDispose: return "ComponentInstanceDispose";
    case AudioOperation::UnitSetProperty: return "UnitSetProperty";
    case AudioOperation::UnitGetProperty: return "UnitGetProperty";
    case AudioOperation::UnitInitialize: return "UnitInitialize";
    case AudioOperation::OutputUnitStart: return "OutputUnitStart";
    case AudioOperation::OutputUnitStop: return "OutputUnitStop";
    case AudioOperation::UnitRender: return "UnitRender";
    }
    // Reached only by a value outside the enumerators, so callers never get null.
    return "?";
}
