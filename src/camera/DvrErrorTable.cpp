/*
 * Translates selected SDK error numbers; 0 stays 0, and a number not listed becomes
 * ERR_TASK_REFUSED.
 */
#include "camera/DvrErrorTable.h"

#include "frame/ErrorCodes.h"

int MapDvrError(uint32_t sdkCode) {
  switch (sdkCode) {
    case 0: return 0;
    case 1: return -1;
    case 4: return -2;
    case 5: return -3;
    case 7: return -4;
    case 24: return -5;
    case 47: return -7;
    case 52: return -8;
    default: return ERR_TASK_REFUSED;
  }
}
