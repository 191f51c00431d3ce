#pragma once

namespace mirun::bench {

// Reads the virtual Thai ID card, answering slowly, through the card-reading dialog on a
// pcscd of its own, and prints the UI thread's longest hold meanwhile as
// "longest UI-thread hold during a slow card read: Z ms". Call it last: the calling thread
// stays in the pcscd's namespaces.
void PrintSlowCardReadHold();

}  // namespace mirun::bench
