#include "Journal/JournalCheckpoint.h"
