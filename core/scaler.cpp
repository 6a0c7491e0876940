/*
 * Builds a scaler context by setting each parameter as a named option and then initialising it,
 * which allows a thread count to be set.
 */
#include "scaler.h"

extern "C" {
#include <libavutil/opt.h>
}

SwsContextPtr MakeScaler(int ASrcWidth, int ASrcHeight, AVPixelFormat ASrcFormat, int ADstWidth,
                         int ADstHeight, AVPixelFormat ADstFormat, unsigned AFlags, int AThreads) {
  SwsContextPtr ctx(sws_alloc_context());
  if (!ctx)
    return nullptr;
  SwsContext *c = ctx.get();
  // Thread counts below 2 become 1. The first option or initialisation that fails returns null and
  // drops ctx.
  if (av_opt_set_int(c, "srcw", ASrcWidth, 0) < 0 || av_opt_set_int(c, "srch", ASrcHeight, 0) < 0 ||
      av_opt_set_int(c, "src_format", ASrcFormat, 0) < 0 ||
      av_opt_set_int(c, "dstw", ADstWidth, 0) < 0 || av_opt_set_int(c, "dsth", ADstHeight, 0) < 0 ||
      av_opt_set_int(c, "dst_format", ADstFormat, 0) < 0 ||
      av_opt_set_int(c, "sws_flags", AFlags, 0) < 0 ||
      av_opt_set_int(c, "threads", AThreads > 1 ? AThreads : 1, 0) < 0 ||
      sws_init_context(c, nullptr, nullptr) < 0)
    return nullptr;
  return ctx;
}
