#include "TrayProgram.h"

void EnsureTrayProgram() {}
