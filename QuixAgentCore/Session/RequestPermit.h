#pragma once

// The permit belongs to the accounting; sessions hold and cancel them.
#include "Accounting/RequestPermit.h"
