#pragma once

// Called once at start-up, before any thread: large blocks (a held answer's
// room, a picture) are mapped on their own and given back when freed. Left to
// itself glibc raises its mapping threshold after the first such block is
// freed, and later ones then come from the heap, which keeps them resident
// for the rest of the run once written (about 100 MB after a burst of
// parallel compressed answers).
void keepLargeBlocksReturnable();
