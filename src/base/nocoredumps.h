#pragma once

// Keeps the process's memory out of core dumps and away from other
// processes of the same user (ptrace, /proc/PID/mem): it holds the typed
// password, the unlock key and passphrase and every downloaded contact.
// Called first thing in main(), before anything secret is read. Returns
// false when the system refused (the program runs on all the same).
bool disableCoreDumps();
