// Subscription updater: the thread that queues the new videos of every subscription with
// automatic download, at start and then every 12 hours, and remembers in the subscription
// file how far it came (the newest publication time for accounts, the last queued video for
// public channels). Its own thread; it holds no lock across a pass, only the file lock for
// each single access and the task list's lock inside each add.
#pragma once

#include <cstdint>

// Thread body: a pass at once, then one every 43200 one-second sleeps while the daemon runs.
void *Video_Download_Subscription_Updater(void *unused);

// One pass. The options' failure, else the listing's result.
int Download_Subscription(bool check_only);
