// Preloaded (LD_PRELOAD) into a program that uses FFmpeg, such as the
// player: FFmpeg's SIMD kernels are off before anything runs, as on the
// board's core, which has none. The program itself is left as it is.
#include <libavutil/cpu.h>

__attribute__((constructor)) static void pm_no_simd(void)
{
  av_force_cpu_flags(0);
}
