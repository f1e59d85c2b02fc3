#include "testing/t.h"
#include "tools/f.h"
#include "base/b.h"
