// The case locks this process holds, for a process that ends without
// unwinding (an ending signal during start-up or an unattended job).
#pragma once

namespace vt {

// Removes the lock file of every case lock still held, as letting it go
// would: a lock that records a journal still beside its case stays.
void ReleaseHeldCaseLocks();

}  // namespace vt
