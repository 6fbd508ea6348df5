// Command loop: the daemon's main thread serving its socket. Connections are read side by side
// (a slow client holds nothing but its own connection, and at most 2 s), each whole request is
// answered on this thread, except the commands that may wait for the extractor (the adds),
// which run on a few add threads of their own, so that no command waits for another's lookup.
// Every connection still gets exactly its one reply, written by whichever thread ran it. The
// loop wakes at least once a second and looks for an extractor update when a second passes
// idle. Main thread; the add threads end with the loop.
#pragma once

// Serves the listening socket until g_iKeepGoing drops (or waiting on it fails), then closes
// the connections still arriving, ends the adds' lookups (through g_iShutdownFd), lets the add
// threads finish what they run and joins them; queued adds are closed without a reply.
void Command_Loop_Serve(int listener);
