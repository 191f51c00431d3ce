#pragma once

namespace mirun::bench {

// Presses the main form's real override button against a messaging service that never answers
// and one that trickles, and prints the longest time the UI thread was held, the time until
// the code dialog opened and the time the push ran on its own.
void MeasureOtpPushHold();

}  // namespace mirun::bench
