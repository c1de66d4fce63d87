// pmplay: plays a media file's audio through the render component with a
// clock, and shows its subtitles in time with it.
#include "Options.h"
#include "Player.h"

int main(int argc, char **argv)
{
  PlayerOptions options;
  int status = ParseOptions(argc, argv, options);
  if (status >= 0)
    return status;
  return RunPlayer(options);
}
