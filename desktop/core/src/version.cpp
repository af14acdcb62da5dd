// Keeps vz_core a real library until its first module lands; holds nothing else.
#include "vz/core/version.h"
