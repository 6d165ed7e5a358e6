#pragma once
// The pan, tilt, zoom, focus and iris commands a VVTK camera understands:
// the text its control script takes for each command code.

// The command text for `command`, or null when the camera has no request for it.
const char* FindVVTKPtzCommand(int command);
