#pragma once

// The observation is the accounting's record; it crosses the model client.
#include "Accounting/RequestObservation.h"
