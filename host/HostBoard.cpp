// The player's one board object, which the board module declares.
#include "linux/Hostboard.h"

CHostboard g_Hostboard;
