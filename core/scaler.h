// Scaler contexts that slice their work over several threads.
#pragma once

#include "ff_ptr.h"

// A scaler from ASrcWidth x ASrcHeight in ASrcFormat to ADstWidth x ADstHeight in ADstFormat
// with the libswscale AFlags, working on AThreads threads (1: on the caller's alone); null when
// the library refuses the geometry or formats.
SwsContextPtr MakeScaler(int ASrcWidth, int ASrcHeight, AVPixelFormat ASrcFormat, int ADstWidth,
                         int ADstHeight, AVPixelFormat ADstFormat, unsigned AFlags, int AThreads);
