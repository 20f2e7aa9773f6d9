// What the tests that listen with liblo read out of a message.
#pragma once

#include <cstring>

#include <lo/lo.h>

// liblo's arguments lie 4-byte aligned where its union wants 8: copied out, not read through it.
template <class T>
T argAt(const lo_arg* arg)
{
    T value;
    std::memcpy(&value, arg, sizeof value);
    return value;
}
