// The reason of a failed system call.
#ifndef KESTRIN_SYSTEM_ERROR_H
#define KESTRIN_SYSTEM_ERROR_H

#include <cerrno>

// errno after a failed call, never 0: some C libraries leave it unset.
inline int LastSystemError() { return errno != 0 ? errno : EIO; }

#endif
