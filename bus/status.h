#pragma once

// The result of every operation: 0 for success, non-zero for failure (1 as a
// rule). Operations of several steps combine their steps' results with OR.
using Status = int;
