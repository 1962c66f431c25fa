#pragma once

// How long a test waits for something that comes within moments on a quiet
// machine but may take many times longer in a suite run with twice as many
// tests as cores, beside other builds, or in the sanitizer build. A wait this
// long costs nothing when the awaited thing comes sooner; only a test that is
// failing anyway sits it out.
inline constexpr int kLongWaitMs = 60'000;
