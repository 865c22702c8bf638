#include "Journal/JournalFile.h"
