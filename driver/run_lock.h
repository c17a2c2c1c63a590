// One update at a time on a machine: two runs that replace the same files side
// by side can lose some of them. A run holds a named mutex from before it
// touches anything of the product until its files are done; a mutex whose owner
// dies is given to the next waiter, so a run that was killed blocks nothing.
#pragma once

// Takes the lock if no other run holds it. True when this process holds it
// (now, or already); false when another run does, or its owner cannot be
// told (a mutex of that name that this process may not open).
bool TryTakeRunLock();

// Waits until the lock is free and takes it, dispatching the thread's window
// messages meanwhile so that the progress window stays drawn.
void WaitForRunLock();

// Lets go of the lock if this process holds it.
void ReleaseRunLock();
