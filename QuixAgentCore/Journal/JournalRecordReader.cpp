#include "Journal/JournalRecordReader.h"
