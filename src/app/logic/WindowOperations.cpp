#include "logic/WindowOperations.h"
