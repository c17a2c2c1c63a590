// Fixed sizes of the user interface, shared with its tests.
#pragma once

#include "patch/text_format.h"  // kTextBufferSize

constexpr int kProgressTextId = 0xFFFF;     // the progress window's one control
constexpr int kProgressDrawLimit = 255;     // characters of the progress text that are drawn
