#pragma once

// The lock primitives live in foundation/locks/, which includes nothing else
// of ours, so that every folder of the foundation can use them; this path
// stays for the folders above it.
#include "foundation/locks/Mutex.h"
