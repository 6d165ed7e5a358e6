#pragma once
// The library's process-wide threads, set up by InitZemrixSystem.
#include "frame/CAsyncThread.h"
#include "frame/CAsyncThreadPool.h"

// The thread on which every error reaches the host; null before
// InitZemrixSystem. Never stopped.
CAsyncThread* ErrorThread();

// The endpoints' task threads, twice as many as processors once started.
CAsyncThreadPool& EndpointPool();
