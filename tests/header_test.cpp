// The library's public header, and nothing before it: twice, so that its
// guard is tried too.
#include "hexrecord/hexrecord.h"
#include "hexrecord/hexrecord.h"
