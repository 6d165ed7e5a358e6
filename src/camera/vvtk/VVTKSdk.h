#pragma once
// The process-wide sessions of the VVTK camera libraries: the utility library
// (one handle, kept by the camera manager) and the data broker (one handle,
// shared by every VVTK channel, released when the library is unloaded).
#include <cstdint>

class CCamMgr;

// Starts the utility library into *utility and enumerates its media modes
// (the list is not used). False when the library refuses.
bool InitVVTKUtility(uint32_t* utility);

// Starts the utility library into the manager's utility handle (once; a
// later call after a failure tries again) and adds the "IPCam" device type.
bool InitVVTKDevices(CCamMgr& manager);

// Creates the data broker with the channels' status and data callbacks.
// True at once when it exists already.
bool InitVVTKBroker();

// The data broker, 0 before InitVVTKBroker has succeeded.
uint32_t VVTKBroker();
