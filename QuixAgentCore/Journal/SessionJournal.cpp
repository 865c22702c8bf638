#include "Journal/SessionJournal.h"
