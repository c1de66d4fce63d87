// Smallest program linking the host library: proves the build and the logger.
#include "Log.h"

int main()
{
  CLog::MyLog("examples/smoke", "main", __LINE__, 2, "modules built\n");
  return 0;
}
