#include "Journal/JournalEnvelope.h"
