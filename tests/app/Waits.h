#pragma once

// How long a test waits for something that travels through sockets, child
// processes or the event loop. Generous: other builds may be loading the
// machine, and a wait ends as soon as its condition holds.
inline constexpr int kWaitMs = 30'000;
