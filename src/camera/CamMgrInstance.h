#pragma once
class CCamMgr;

// Creates the process's camera manager and initialises the vendor SDKs, the
// timer thread and the DVR error window. A repeated call after a failure
// redoes the steps that have not succeeded; until one succeeds the manager
// refuses to open cameras.
bool InitCamMgr();

// The manager, null before InitCamMgr.
CCamMgr* GetCamMgr();
