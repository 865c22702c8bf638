#include "High/High.h"

#include "Low/Low.h"
#include "Low/Nested/Nested.h"
#include "Mid/Mid.h"
#include "Other/Other.h"
#include "Unknown/Header.h"
#include "local.h"
