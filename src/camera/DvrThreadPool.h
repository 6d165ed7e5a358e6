#pragma once
class CAsyncThread;

// The least-used task thread of the DVR channels' pool, which is filled
// with twice as many threads as processors at the first call (and again at
// a later call when filling failed). Null when no thread can be provided.
// Threads are never given back nor stopped: the pool lives as long as the
// process.
CAsyncThread* AcquireDvrThread();
