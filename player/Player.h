#pragma once
// One run of the player: open, play with keys and subtitles, close, summary.
#include "Options.h"

/// Plays what the options name; the process's exit status.
int RunPlayer(const PlayerOptions &options);
