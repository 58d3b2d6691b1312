// The process's heap, kept level over months of mail runs.
//
// Each mail run starts threads of its own (the run, its decoding, storing
// and telling, its header parser and log checkpointer) that end with it.
// The C library gives threads that allocate at the same time arenas of
// their own, up to eight per core, and a thread started later takes over an
// arena that ended threads left, with the free memory they left in it still
// resident: over hundreds of runs the arenas in turn grew, and the
// program's memory rose with every poll. So all threads share two arenas,
// the main one and one more, where what one run freed serves the next; and
// after each run the heap's free memory goes back to the system, so that
// work that grows from run to run (the listing of a mailbox that keeps its
// mails) does not hold the heap at its largest.
#pragma once

// The heap's arenas: the main one and one more, which all threads share.
// Call it first in main(), before any thread starts: the C library fixes
// its limit for good once the process has more than eight arenas.
void SetUpProcessHeap();

// Gives the heap's free memory back to the system; after a mail run, once
// its threads have ended (it takes about a millisecond).
void ReleaseFreeHeap();
