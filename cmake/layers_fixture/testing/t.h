#include "base/b.h"
#include <absl/x.h>
#include "other/o.h"
