#include "api/a.h"
