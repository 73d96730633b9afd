// The clip conversion worker: the queued P2 MXF files become codec AVIs (video clips) and WAV files
// (sound-only files). The interface lives in ConverterHost.h, shared with the program shell.
#pragma once

#include "ConverterHost.h"
