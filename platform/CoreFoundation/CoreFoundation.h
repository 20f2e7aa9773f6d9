// Core Foundation: the string references and the string search the audio services use.
#pragma once

#include "CoreFoundation/CFBase.h"
#include "CoreFoundation/CFRunLoop.h"
#include "CoreFoundation/CFString.h"
