#include "High/High.h"
#include "Mid/Mid.h"
#include "Other/Other.h"
