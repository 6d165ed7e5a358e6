/*
 * Finds a command code's request text by a linear search of a fixed table: 21 gives "move=up".
 */
#include "camera/vvtk/VVTKPtzCommands.h"

namespace {

struct PtzCommand {
  int nCommand;
  const char* pszText;
};

constexpr PtzCommand kPtzCommands[] = {
    {11, "zoom=tele"},  {12, "zoom=wide"}, {13, "focus=near"}, {14, "focus=far"},
    {15, "iris=open"},  {16, "iris=close"}, {21, "move=up"},   {22, "move=down"},
    {23, "move=left"},  {24, "move=right"}, {39, "move=home"},
};

}  // namespace

const char* FindVVTKPtzCommand(int command) {
  for (const PtzCommand& row : kPtzCommands) {
    if (row.nCommand == command) return row.pszText;
  }
  // CIPCam::Control answers this null with ERR_CAM_CONTROL.
  return nullptr;
}
