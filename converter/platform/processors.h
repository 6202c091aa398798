// How many threads the command can usefully run at once.
#ifndef KESTRIN_PROCESSORS_H
#define KESTRIN_PROCESSORS_H

// The processors this process may run on: its affinity, and on Linux its
// cgroup's CPU limit, read from a system file. Returns at least 1.
unsigned UsableProcessors();

#endif
