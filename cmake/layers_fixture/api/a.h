#include "job/j.h"
#include "base/b.h"
