#include "Journal/JournalFormat.h"
