// Package-wide state lives in state.h as inline variables; this unit anchors the library.
#include "tools_executor/state.h"
