// The driver's sample copies (engine/sample_copy, whole units as the engine
// copies them) against one memcpy of the
// same bytes: 2 to 64 channels, 16 to 32 bits, 64 to 2048 frames.
#pragma once

// Prints the table; returns the smallest ratio of a copy to memcpy seen.
double RunCopyBench();
