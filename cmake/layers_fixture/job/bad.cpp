#include "job/j.h"
#include "api/a.h"
