// pmplay: plays a media file's audio through the render component with a
// clock, and shows its subtitles in time with it.
#include "Options.h"
#include "Player.h"
#include "Terminal.h"

int main(int argc, char **argv)
{
  PlayerOptions options;
  int status = ParseOptions(argc, argv, options);
  if (status >= 0)
    return status;
  status = RunPlayer(options);
  CTerminal::EndAsSignalled();
  return status;
}
