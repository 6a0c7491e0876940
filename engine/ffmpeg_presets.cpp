/*
 * Resolves named encoder presets and output targets for TCustomFFmpeg, reporting every failure as
 * an FFmpegException through Raise. ApplyPreset finds option text in the built-in table, first
 * under the given name and then under a codec-prefixed name, or else reads it from a file;
 * ApplyPresetText then applies it one key=value line at a time. SplitTarget takes an optional
 * "pal-", "ntsc-" or "film-" prefix off a target string and hands both parts to SetTarget.
 * SetTarget settles on a norm and then sets codec, container, frame size, rate, bit-rate and audio
 * options for vcd, svcd, dvd, dv or dv50. When no norm is given, SetTarget reads Fframe_rate and
 * the streams of the inputs already held in Finput_files, so it only sees inputs opened before the
 * call.
 */
#include "ffmpeg_transcoder.h"

#include "ff_logger.h"
#include "option_text.h"

#include <cmath>
#include <cstdio>
#include <sys/stat.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace {

// Returns to no caller; marking it noreturn lets callers end a branch with Raise and have the
// compiler treat control as not continuing.
[[noreturn]] void Raise(const std::string &AMessage) {
  throw FFmpegException(AMessage);
}

// One built-in preset: a name and a block of option text in the same key=value, newline-separated
// form that ApplyPresetText parses from files.
struct TOptionsPreset {
  // Compared by FindBuiltinPreset against either the name the caller gave or that name prefixed
  // with "<codec>-".
  const char *Name;
  // Option lines separated by '\n'; the last line needs no trailing newline because
  // ApplyPresetText also ends a line at the end of the text.
  const char *Value;
};

// The built-in encoder presets, searched from the first row.
const TOptionsPreset GOptionsPresets[] = {
    {"libx264-baseline", "coder=0\n"
                         "bf=0\n"
                         "flags2=-wpred-dct8x8\n"
                         "wpredp=0"},
    {"libx264-default", "coder=1\n"
                        "flags=+loop\n"
                        "cmp=+chroma\n"
                        "partitions=+parti8x8+parti4x4+partp8x8+partb8x8\n"
                        "me_method=hex\n"
                        "subq=7\n"
                        "me_range=16\n"
                        "g=250\n"
                        "keyint_min=25\n"
                        "sc_threshold=40\n"
                        "i_qfactor=0.71\n"
                        "b_strategy=1\n"
                        "qcomp=0.6\n"
                        "qmin=10\n"
                        "qmax=51\n"
                        "qdiff=4\n"
                        "bf=3\n"
                        "refs=3\n"
                        "directpred=1\n"
                        "trellis=1\n"
                        "flags2=+mixed_refs+wpred+dct8x8+fastpskip\n"
                        "wpredp=2"},
    {"libx264-fast", "coder=1\n"
                     "flags=+loop\n"
                     "cmp=+chroma\n"
                     "partitions=+parti8x8+parti4x4+partp8x8+partb8x8\n"
                     "me_method=hex\n"
                     "subq=6\n"
                     "me_range=16\n"
                     "g=250\n"
                     "keyint_min=25\n"
                     "sc_threshold=40\n"
                     "i_qfactor=0.71\n"
                     "b_strategy=1\n"
                     "qcomp=0.6\n"
                     "qmin=10\n"
                     "qmax=51\n"
                     "qdiff=4\n"
                     "bf=3\n"
                     "refs=2\n"
                     "directpred=1\n"
                     "trellis=1\n"
                     "flags2=+bpyramid+mixed_refs+wpred+dct8x8+fastpskip\n"
                     "wpredp=2"},
    {"libx264-fast_firstpass", "coder=1\n"
                               "flags=+loop\n"
                               "cmp=+chroma\n"
                               "partitions=-parti8x8-parti4x4-partp8x8-partb8x8\n"
                               "me_method=dia\n"
                               "subq=2\n"
                               "me_range=16\n"
                               "g=250\n"
                               "keyint_min=25\n"
                               "sc_threshold=40\n"
                               "i_qfactor=0.71\n"
                               "b_strategy=1\n"
                               "qcomp=0.6\n"
                               "qmin=10\n"
                               "qmax=51\n"
                               "qdiff=4\n"
                               "bf=3\n"
                               "refs=1\n"
                               "directpred=1\n"
                               "trellis=0\n"
                               "flags2=+bpyramid-mixed_refs+wpred-dct8x8+fastpskip\n"
                               "wpredp=2"},
    {"libx264-faster", "coder=1\n"
                       "flags=+loop\n"
                       "cmp=+chroma\n"
                       "partitions=+parti8x8+parti4x4+partp8x8+partb8x8\n"
                       "me_method=hex\n"
                       "subq=4\n"
                       "me_range=16\n"
                       "g=250\n"
                       "keyint_min=25\n"
                       "sc_threshold=40\n"
                       "i_qfactor=0.71\n"
                       "b_strategy=1\n"
                       "qcomp=0.6\n"
                       "qmin=10\n"
                       "qmax=51\n"
                       "qdiff=4\n"
                       "bf=3\n"
                       "refs=2\n"
                       "directpred=1\n"
                       "trellis=1\n"
                       "flags2=+bpyramid-mixed_refs+wpred+dct8x8+fastpskip\n"
                       "wpredp=1"},
    {"libx264-faster_firstpass", "coder=1\n"
                                 "flags=+loop\n"
                                 "cmp=+chroma\n"
                                 "partitions=-parti8x8-parti4x4-partp8x8-partb8x8\n"
                                 "me_method=dia\n"
                                 "subq=2\n"
                                 "me_range=16\n"
                                 "g=250\n"
                                 "keyint_min=25\n"
                                 "sc_threshold=40\n"
                                 "i_qfactor=0.71\n"
                                 "b_strategy=1\n"
                                 "qcomp=0.6\n"
                                 "qmin=10\n"
                                 "qmax=51\n"
                                 "qdiff=4\n"
                                 "bf=3\n"
                                 "refs=1\n"
                                 "directpred=1\n"
                                 "trellis=0\n"
                                 "flags2=+bpyramid-mixed_refs+wpred-dct8x8+fastpskip\n"
                                 "wpredp=1"},
    {"libx264-fastfirstpass", "coder=1\n"
                              "flags=+loop\n"
                              "cmp=+chroma\n"
                              "partitions=-parti8x8-parti4x4-partp8x8-partp4x4-partb8x8\n"
                              "me_method=dia\n"
                              "subq=2\n"
                              "me_range=16\n"
                              "g=250\n"
                              "keyint_min=25\n"
                              "sc_threshold=40\n"
                              "i_qfactor=0.71\n"
                              "b_strategy=1\n"
                              "qcomp=0.6\n"
                              "qmin=10\n"
                              "qmax=51\n"
                              "qdiff=4\n"
                              "bf=3\n"
                              "refs=1\n"
                              "directpred=3\n"
                              "trellis=0\n"
                              "flags2=-bpyramid-wpred-mixed_refs-dct8x8+fastpskip\n"
                              "wpredp=2"},
    {"libx264-hq", "coder=1\n"
                   "flags=+loop\n"
                   "cmp=+chroma\n"
                   "partitions=+parti8x8+parti4x4+partp8x8+partb8x8\n"
                   "me_method=umh\n"
                   "subq=8\n"
                   "me_range=16\n"
                   "g=250\n"
                   "keyint_min=25\n"
                   "sc_threshold=40\n"
                   "i_qfactor=0.71\n"
                   "b_strategy=2\n"
                   "qcomp=0.6\n"
                   "qmin=10\n"
                   "qmax=51\n"
                   "qdiff=4\n"
                   "bf=3\n"
                   "refs=4\n"
                   "directpred=3\n"
                   "trellis=1\n"
                   "flags2=+wpred+mixed_refs+dct8x8+fastpskip\n"
                   "wpredp=2"},
    {"libx264-ipod320", "coder=0\n"
                        "bf=0\n"
                        "flags2=-wpred-dct8x8\n"
                        "level=13\n"
                        "maxrate=768000\n"
                        "bufsize=3000000\n"
                        "wpredp=0"},
    {"libx264-ipod640", "coder=0\n"
                        "bf=0\n"
                        "refs=1\n"
                        "flags2=-wpred-dct8x8\n"
                        "level=30\n"
                        "maxrate=10000000\n"
                        "bufsize=10000000\n"
                        "wpredp=0"},
    {"libx264-lossless_fast", "coder=0\n"
                              "flags=+loop\n"
                              "cmp=+chroma\n"
                              "partitions=-parti8x8+parti4x4+partp8x8-partp4x4-partb8x8\n"
                              "me_method=hex\n"
                              "subq=3\n"
                              "me_range=16\n"
                              "g=250\n"
                              "keyint_min=25\n"
                              "sc_threshold=40\n"
                              "i_qfactor=0.71\n"
                              "b_strategy=1\n"
                              "qcomp=0.6\n"
                              "qmin=10\n"
                              "qmax=51\n"
                              "qdiff=4\n"
                              "directpred=1\n"
                              "flags2=+fastpskip\n"
                              "cqp=0\n"
                              "wpredp=0"},
    {"libx264-lossless_max", "coder=1\n"
                             "flags=+loop\n"
                             "cmp=+chroma\n"
                             "partitions=+parti8x8+parti4x4+partp8x8+partp4x4-partb8x8\n"
                             "me_method=esa\n"
                             "subq=8\n"
                             "me_range=16\n"
                             "g=250\n"
                             "keyint_min=25\n"
                             "sc_threshold=40\n"
                             "i_qfactor=0.71\n"
                             "b_strategy=1\n"
                             "qcomp=0.6\n"
                             "qmin=10\n"
                             "qmax=51\n"
                             "qdiff=4\n"
                             "refs=16\n"
                             "directpred=1\n"
                             "flags2=+mixed_refs+dct8x8+fastpskip\n"
                             "cqp=0\n"
                             "wpredp=2"},
    {"libx264-lossless_medium", "coder=1\n"
                                "flags=+loop\n"
                                "cmp=+chroma\n"
                                "partitions=-parti8x8+parti4x4+partp8x8+partp4x4-partb8x8\n"
                                "me_method=hex\n"
                                "subq=5\n"
                                "me_range=16\n"
                                "g=250\n"
                                "keyint_min=25\n"
                                "sc_threshold=40\n"
                                "i_qfactor=0.71\n"
                                "b_strategy=1\n"
                                "qcomp=0.6\n"
                                "qmin=10\n"
                                "qmax=51\n"
                                "qdiff=4\n"
                                "directpred=1\n"
                                "flags2=+fastpskip\n"
                                "cqp=0\n"
                                "wpredp=2"},
    {"libx264-lossless_slow", "coder=1\n"
                              "flags=+loop\n"
                              "cmp=+chroma\n"
                              "partitions=+parti8x8+parti4x4+partp8x8+partp4x4-partb8x8\n"
                              "me_method=umh\n"
                              "subq=6\n"
                              "me_range=16\n"
                              "g=250\n"
                              "keyint_min=25\n"
                              "sc_threshold=40\n"
                              "i_qfactor=0.71\n"
                              "b_strategy=1\n"
                              "qcomp=0.6\n"
                              "qmin=10\n"
                              "qmax=51\n"
                              "qdiff=4\n"
                              "refs=2\n"
                              "directpred=1\n"
                              "flags2=+dct8x8+fastpskip\n"
                              "cqp=0\n"
                              "wpredp=2"},
    {"libx264-lossless_slower", "coder=1\n"
                                "flags=+loop\n"
                                "cmp=+chroma\n"
                                "partitions=+parti8x8+parti4x4+partp8x8+partp4x4-partb8x8\n"
                                "me_method=umh\n"
                                "subq=8\n"
                                "me_range=16\n"
                                "g=250\n"
                                "keyint_min=25\n"
                                "sc_threshold=40\n"
                                "i_qfactor=0.71\n"
                                "b_strategy=1\n"
                                "qcomp=0.6\n"
                                "qmin=10\n"
                                "qmax=51\n"
                                "qdiff=4\n"
                                "refs=4\n"
                                "directpred=1\n"
                                "flags2=+mixed_refs+dct8x8+fastpskip\n"
                                "cqp=0\n"
                                "wpredp=2"},
    {"libx264-lossless_ultrafast", "coder=0\n"
                                   "flags=+loop\n"
                                   "cmp=+chroma\n"
                                   "partitions=-parti8x8-parti4x4-partp8x8-partp4x4-partb8x8\n"
                                   "me_method=dia\n"
                                   "subq=0\n"
                                   "me_range=16\n"
                                   "g=250\n"
                                   "keyint_min=25\n"
                                   "sc_threshold=40\n"
                                   "i_qfactor=0.71\n"
                                   "b_strategy=1\n"
                                   "qcomp=0.6\n"
                                   "qmin=10\n"
                                   "qmax=51\n"
                                   "qdiff=4\n"
                                   "directpred=1\n"
                                   "flags2=+fastpskip\n"
                                   "cqp=0"},
    {"libx264-main", "flags2=-dct8x8"},
    {"libx264-max", "coder=1\n"
                    "flags=+loop\n"
                    "cmp=+chroma\n"
                    "partitions=+parti8x8+parti4x4+partp8x8+partp4x4+partb8x8\n"
                    "me_method=tesa\n"
                    "subq=10\n"
                    "me_range=24\n"
                    "g=250\n"
                    "keyint_min=25\n"
                    "sc_threshold=40\n"
                    "i_qfactor=0.71\n"
                    "b_strategy=2\n"
                    "qcomp=0.6\n"
                    "qmin=10\n"
                    "qmax=51\n"
                    "qdiff=4\n"
                    "bf=3\n"
                    "refs=16\n"
                    "directpred=3\n"
                    "trellis=2\n"
                    "flags2=+wpred+mixed_refs+dct8x8-fastpskip\n"
                    "wpredp=2"},
    {"libx264-medium", "coder=1\n"
                       "flags=+loop\n"
                       "cmp=+chroma\n"
                       "partitions=+parti8x8+parti4x4+partp8x8+partb8x8\n"
                       "me_method=hex\n"
                       "subq=7\n"
                       "me_range=16\n"
                       "g=250\n"
                       "keyint_min=25\n"
                       "sc_threshold=40\n"
                       "i_qfactor=0.71\n"
                       "b_strategy=1\n"
                       "qcomp=0.6\n"
                       "qmin=10\n"
                       "qmax=51\n"
                       "qdiff=4\n"
                       "bf=3\n"
                       "refs=3\n"
                       "directpred=1\n"
                       "trellis=1\n"
                       "flags2=+bpyramid+mixed_refs+wpred+dct8x8+fastpskip\n"
                       "wpredp=2"},
    {"libx264-medium_firstpass", "coder=1\n"
                                 "flags=+loop\n"
                                 "cmp=+chroma\n"
                                 "partitions=-parti8x8-parti4x4-partp8x8-partb8x8\n"
                                 "me_method=dia\n"
                                 "subq=2\n"
                                 "me_range=16\n"
                                 "g=250\n"
                                 "keyint_min=25\n"
                                 "sc_threshold=40\n"
                                 "i_qfactor=0.71\n"
                                 "b_strategy=1\n"
                                 "qcomp=0.6\n"
                                 "qmin=10\n"
                                 "qmax=51\n"
                                 "qdiff=4\n"
                                 "bf=3\n"
                                 "refs=1\n"
                                 "directpred=1\n"
                                 "trellis=0\n"
                                 "flags2=+bpyramid-mixed_refs+wpred-dct8x8+fastpskip\n"
                                 "wpredp=2"},
    {"libx264-normal", "coder=1\n"
                       "flags=+loop\n"
                       "cmp=+chroma\n"
                       "partitions=+parti8x8+parti4x4+partp8x8+partb8x8\n"
                       "me_method=hex\n"
                       "subq=6\n"
                       "me_range=16\n"
                       "g=250\n"
                       "keyint_min=25\n"
                       "sc_threshold=40\n"
                       "i_qfactor=0.71\n"
                       "b_strategy=1\n"
                       "qcomp=0.6\n"
                       "qmin=10\n"
                       "qmax=51\n"
                       "qdiff=4\n"
                       "bf=3\n"
                       "refs=2\n"
                       "directpred=3\n"
                       "trellis=0\n"
                       "flags2=+wpred+dct8x8+fastpskip\n"
                       "wpredp=2"},
    {"libx264-placebo", "coder=1\n"
                        "flags=+loop\n"
                        "cmp=+chroma\n"
                        "partitions=+parti8x8+parti4x4+partp8x8+partp4x4+partb8x8\n"
                        "me_method=tesa\n"
                        "subq=10\n"
                        "me_range=24\n"
                        "g=250\n"
                        "keyint_min=25\n"
                        "sc_threshold=40\n"
                        "i_qfactor=0.71\n"
                        "b_strategy=2\n"
                        "qcomp=0.6\n"
                        "qmin=10\n"
                        "qmax=51\n"
                        "qdiff=4\n"
                        "bf=16\n"
                        "refs=16\n"
                        "directpred=3\n"
                        "trellis=2\n"
                        "flags2=+bpyramid+mixed_refs+wpred+dct8x8-fastpskip\n"
                        "wpredp=2"},
    {"libx264-placebo_firstpass", "coder=1\n"
                                  "flags=+loop\n"
                                  "cmp=+chroma\n"
                                  "partitions=+parti8x8+parti4x4+partp8x8+partp4x4+partb8x8\n"
                                  "me_method=tesa\n"
                                  "subq=10\n"
                                  "me_range=24\n"
                                  "g=250\n"
                                  "keyint_min=25\n"
                                  "sc_threshold=40\n"
                                  "i_qfactor=0.71\n"
                                  "b_strategy=2\n"
                                  "qcomp=0.6\n"
                                  "qmin=10\n"
                                  "qmax=51\n"
                                  "qdiff=4\n"
                                  "bf=16\n"
                                  "refs=16\n"
                                  "directpred=3\n"
                                  "trellis=2\n"
                                  "flags2=+bpyramid+mixed_refs+wpred+dct8x8-fastpskip\n"
                                  "wpredp=2"},
    {"libx264-slow", "coder=1\n"
                     "flags=+loop\n"
                     "cmp=+chroma\n"
                     "partitions=+parti8x8+parti4x4+partp8x8+partb8x8\n"
                     "me_method=umh\n"
                     "subq=8\n"
                     "me_range=16\n"
                     "g=250\n"
                     "keyint_min=25\n"
                     "sc_threshold=40\n"
                     "i_qfactor=0.71\n"
                     "b_strategy=2\n"
                     "qcomp=0.6\n"
                     "qmin=10\n"
                     "qmax=51\n"
                     "qdiff=4\n"
                     "bf=3\n"
                     "refs=5\n"
                     "directpred=3\n"
                     "trellis=1\n"
                     "flags2=+bpyramid+mixed_refs+wpred+dct8x8+fastpskip\n"
                     "wpredp=2"},
    {"libx264-slow_firstpass", "coder=1\n"
                               "flags=+loop\n"
                               "cmp=+chroma\n"
                               "partitions=-parti8x8-parti4x4-partp8x8-partb8x8\n"
                               "me_method=dia\n"
                               "subq=2\n"
                               "me_range=16\n"
                               "g=250\n"
                               "keyint_min=25\n"
                               "sc_threshold=40\n"
                               "i_qfactor=0.71\n"
                               "b_strategy=2\n"
                               "qcomp=0.6\n"
                               "qmin=10\n"
                               "qmax=51\n"
                               "qdiff=4\n"
                               "bf=3\n"
                               "refs=1\n"
                               "directpred=3\n"
                               "trellis=0\n"
                               "flags2=+bpyramid-mixed_refs+wpred-dct8x8+fastpskip\n"
                               "wpredp=2"},
    {"libx264-slower", "coder=1\n"
                       "flags=+loop\n"
                       "cmp=+chroma\n"
                       "partitions=+parti8x8+parti4x4+partp8x8+partp4x4+partb8x8\n"
                       "me_method=umh\n"
                       "subq=9\n"
                       "me_range=16\n"
                       "g=250\n"
                       "keyint_min=25\n"
                       "sc_threshold=40\n"
                       "i_qfactor=0.71\n"
                       "b_strategy=2\n"
                       "qcomp=0.6\n"
                       "qmin=10\n"
                       "qmax=51\n"
                       "qdiff=4\n"
                       "bf=3\n"
                       "refs=8\n"
                       "directpred=3\n"
                       "trellis=2\n"
                       "flags2=+bpyramid+mixed_refs+wpred+dct8x8+fastpskip\n"
                       "wpredp=2"},
    {"libx264-slower_firstpass", "coder=1\n"
                                 "flags=+loop\n"
                                 "cmp=+chroma\n"
                                 "partitions=-parti8x8-parti4x4-partp8x8-partb8x8\n"
                                 "me_method=dia\n"
                                 "subq=2\n"
                                 "me_range=16\n"
                                 "g=250\n"
                                 "keyint_min=25\n"
                                 "sc_threshold=40\n"
                                 "i_qfactor=0.71\n"
                                 "b_strategy=2\n"
                                 "qcomp=0.6\n"
                                 "qmin=10\n"
                                 "qmax=51\n"
                                 "qdiff=4\n"
                                 "bf=3\n"
                                 "refs=1\n"
                                 "directpred=3\n"
                                 "trellis=0\n"
                                 "flags2=+bpyramid-mixed_refs+wpred-dct8x8+fastpskip\n"
                                 "wpredp=2"},
    {"libx264-slowfirstpass", "coder=1\n"
                              "flags=+loop\n"
                              "cmp=+chroma\n"
                              "partitions=+parti8x8+parti4x4+partp8x8+partb8x8\n"
                              "me_method=hex\n"
                              "subq=6\n"
                              "me_range=16\n"
                              "g=250\n"
                              "keyint_min=25\n"
                              "sc_threshold=40\n"
                              "i_qfactor=0.71\n"
                              "b_strategy=2\n"
                              "qcomp=0.6\n"
                              "qmin=10\n"
                              "qmax=51\n"
                              "qdiff=4\n"
                              "bf=3\n"
                              "refs=1\n"
                              "directpred=3\n"
                              "trellis=0\n"
                              "flags2=+wpred+dct8x8+fastpskip\n"
                              "wpredp=2"},
    {"libx264-superfast", "coder=1\n"
                          "flags=+loop\n"
                          "cmp=+chroma\n"
                          "partitions=+parti8x8+parti4x4-partp8x8-partb8x8\n"
                          "me_method=dia\n"
                          "subq=1\n"
                          "me_range=16\n"
                          "g=250\n"
                          "keyint_min=25\n"
                          "sc_threshold=40\n"
                          "i_qfactor=0.71\n"
                          "b_strategy=1\n"
                          "qcomp=0.6\n"
                          "qmin=10\n"
                          "qmax=51\n"
                          "qdiff=4\n"
                          "bf=3\n"
                          "refs=1\n"
                          "directpred=1\n"
                          "trellis=0\n"
                          "flags2=+bpyramid-mixed_refs+wpred+dct8x8+fastpskip-mbtree\n"
                          "wpredp=0"},
    {"libx264-superfast_firstpass", "coder=1\n"
                                    "flags=+loop\n"
                                    "cmp=+chroma\n"
                                    "partitions=-parti8x8-parti4x4-partp8x8-partb8x8\n"
                                    "me_method=dia\n"
                                    "subq=1\n"
                                    "me_range=16\n"
                                    "g=250\n"
                                    "keyint_min=25\n"
                                    "sc_threshold=40\n"
                                    "i_qfactor=0.71\n"
                                    "b_strategy=1\n"
                                    "qcomp=0.6\n"
                                    "qmin=10\n"
                                    "qmax=51\n"
                                    "qdiff=4\n"
                                    "bf=3\n"
                                    "refs=1\n"
                                    "directpred=1\n"
                                    "trellis=0\n"
                                    "flags2=+bpyramid-mixed_refs+wpred-dct8x8+fastpskip-mbtree\n"
                                    "wpredp=0"},
    {"libx264-ultrafast", "coder=0\n"
                          "flags=-loop\n"
                          "cmp=+chroma\n"
                          "partitions=-parti8x8-parti4x4-partp8x8-partb8x8\n"
                          "me_method=dia\n"
                          "subq=0\n"
                          "me_range=16\n"
                          "g=250\n"
                          "keyint_min=25\n"
                          "sc_threshold=0\n"
                          "i_qfactor=0.71\n"
                          "b_strategy=0\n"
                          "qcomp=0.6\n"
                          "qmin=10\n"
                          "qmax=51\n"
                          "qdiff=4\n"
                          "bf=0\n"
                          "refs=1\n"
                          "directpred=1\n"
                          "trellis=0\n"
                          "flags2=-bpyramid-mixed_refs-wpred-dct8x8+fastpskip-mbtree\n"
                          "wpredp=0"},
    {"libx264-ultrafast_firstpass", "coder=0\n"
                                    "flags=-loop\n"
                                    "cmp=+chroma\n"
                                    "partitions=-parti8x8-parti4x4-partp8x8-partb8x8\n"
                                    "me_method=dia\n"
                                    "subq=0\n"
                                    "me_range=16\n"
                                    "g=250\n"
                                    "keyint_min=25\n"
                                    "sc_threshold=0\n"
                                    "i_qfactor=0.71\n"
                                    "b_strategy=0\n"
                                    "qcomp=0.6\n"
                                    "qmin=10\n"
                                    "qmax=51\n"
                                    "qdiff=4\n"
                                    "bf=0\n"
                                    "refs=1\n"
                                    "directpred=1\n"
                                    "trellis=0\n"
                                    "flags2=-bpyramid-mixed_refs-wpred-dct8x8+fastpskip-mbtree\n"
                                    "wpredp=0"},
    {"libx264-veryfast", "coder=1\n"
                         "flags=+loop\n"
                         "cmp=+chroma\n"
                         "partitions=+parti8x8+parti4x4+partp8x8+partb8x8\n"
                         "me_method=hex\n"
                         "subq=2\n"
                         "me_range=16\n"
                         "g=250\n"
                         "keyint_min=25\n"
                         "sc_threshold=40\n"
                         "i_qfactor=0.71\n"
                         "b_strategy=1\n"
                         "qcomp=0.6\n"
                         "qmin=10\n"
                         "qmax=51\n"
                         "qdiff=4\n"
                         "bf=3\n"
                         "refs=1\n"
                         "directpred=1\n"
                         "trellis=0\n"
                         "flags2=+bpyramid-mixed_refs+wpred+dct8x8+fastpskip-mbtree\n"
                         "wpredp=0"},
    {"libx264-veryfast_firstpass", "coder=1\n"
                                   "flags=+loop\n"
                                   "cmp=+chroma\n"
                                   "partitions=-parti8x8-parti4x4-partp8x8-partb8x8\n"
                                   "me_method=dia\n"
                                   "subq=2\n"
                                   "me_range=16\n"
                                   "g=250\n"
                                   "keyint_min=25\n"
                                   "sc_threshold=40\n"
                                   "i_qfactor=0.71\n"
                                   "b_strategy=1\n"
                                   "qcomp=0.6\n"
                                   "qmin=10\n"
                                   "qmax=51\n"
                                   "qdiff=4\n"
                                   "bf=3\n"
                                   "refs=1\n"
                                   "directpred=1\n"
                                   "trellis=0\n"
                                   "flags2=+bpyramid-mixed_refs+wpred-dct8x8+fastpskip-mbtree\n"
                                   "wpredp=0"},
    {"libx264-veryslow", "coder=1\n"
                         "flags=+loop\n"
                         "cmp=+chroma\n"
                         "partitions=+parti8x8+parti4x4+partp8x8+partp4x4+partb8x8\n"
                         "me_method=umh\n"
                         "subq=10\n"
                         "me_range=24\n"
                         "g=250\n"
                         "keyint_min=25\n"
                         "sc_threshold=40\n"
                         "i_qfactor=0.71\n"
                         "b_strategy=2\n"
                         "qcomp=0.6\n"
                         "qmin=10\n"
                         "qmax=51\n"
                         "qdiff=4\n"
                         "bf=8\n"
                         "refs=16\n"
                         "directpred=3\n"
                         "trellis=2\n"
                         "flags2=+bpyramid+mixed_refs+wpred+dct8x8+fastpskip\n"
                         "wpredp=2"},
    {"libx264-veryslow_firstpass", "coder=1\n"
                                   "flags=+loop\n"
                                   "cmp=+chroma\n"
                                   "partitions=-parti8x8-parti4x4-partp8x8-partb8x8\n"
                                   "me_method=dia\n"
                                   "subq=2\n"
                                   "me_range=24\n"
                                   "g=250\n"
                                   "keyint_min=25\n"
                                   "sc_threshold=40\n"
                                   "i_qfactor=0.71\n"
                                   "b_strategy=2\n"
                                   "qcomp=0.6\n"
                                   "qmin=10\n"
                                   "qmax=51\n"
                                   "qdiff=4\n"
                                   "bf=8\n"
                                   "refs=1\n"
                                   "directpred=3\n"
                                   "trellis=0\n"
                                   "flags2=+bpyramid-mixed_refs+wpred-dct8x8+fastpskip\n"
                                   "wpredp=2"},
    // Speed settings of the efficient-codec encoders, chosen by measuring 720p encodes at the
    // catalog's bit rates (bench/modern_bench.sh): slower settings cost far more time for
    // little gain, faster ones lose the gain over H.264. x265 writes its own lines to the
    // standard error unless told otherwise; the program's log is the place for messages.
    {"libx265-default", "preset=fast\n"
                        "x265-params=log-level=error"},
    {"libsvtav1-default", "preset=10"},
    {"libvpx-vp9-default", "deadline=good\n"
                           "cpu-used=4"},
};

// Linear scan of GOptionsPresets using SameText, so if two rows ever share a name, the earlier row
// wins. The result points into the static table and stays valid for the life of the program.
const char *FindBuiltinPreset(const std::string &AName) {
  for (const TOptionsPreset &p : GOptionsPresets)
    if (SameText(AName, p.Name))
      return p.Value;
  // A null result tells ApplyPreset to try the codec-prefixed name next, or a file.
  return nullptr;
}

// Preset files are a few lines; anything larger is not one.
constexpr off_t MaxPresetFileSize = 1 << 20;

// Reads a regular file whole. False when there is no such file.
bool ReadPresetFile(const std::string &AFileName, std::string &AText) {
  // Zero-initialised so that no field is read uninitialised if stat fails.
  struct stat st {};
  // A name containing '\0' would be cut short by c_str(), so stat and fopen would open a different
  // path than the string names; such names, missing paths and anything that is not a regular file
  // (directories, devices) all return false, which ApplyPreset reports as "not found".
  if (AFileName.find('\0') != std::string::npos || stat(AFileName.c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode))
    return false;
  // A regular file over 1 << 20 = 1048576 bytes throws instead of returning false, so the message
  // says the file is too large rather than missing. The check runs before fopen, so no handle is
  // open when it throws.
  if (st.st_size > MaxPresetFileSize)
    Raise(Format("Preset \"%s\" is too large", AFileName.c_str()));
  // fopen can still fail after a successful stat, for example when read permission is missing;
  // that case is also reported to the caller as "not found".
  FILE *f = std::fopen(AFileName.c_str(), "rb");
  if (f == nullptr)
    return false;
  // AText is cleared only once the file is open, so every false return leaves the caller's string
  // untouched.
  AText.clear();
  char buf[4096];
  size_t n;
  // Reading ends when fread returns 0 or once the text already exceeds the cap. The size is tested
  // before each append, so the text can reach at most MaxPresetFileSize + 4096 bytes even if the
  // file grew after stat.
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0 &&
         AText.size() <= static_cast<size_t>(MaxPresetFileSize))
    AText.append(buf, n);
  // A short read still returns true with whatever text was gathered.
  std::fclose(f);
  return true;
}

// The enumerator order matters: SetTarget indexes its rates table with a TNorm, so nPAL, nNTSC and
// nFILM must stay at 0, 1 and 2 to pick "25", "30000/1001" and "24000/1001".
enum TNorm { nPAL, nNTSC, nFILM };

// A frame rate times 1000, rounded: 25000, 29970 and 23976 name the norms.
bool NormOfRate(AVRational ARate, TNorm &ANorm) {
  // A zero denominator would divide by zero. A zero numerator would give key 0, which matches no
  // norm anyway, but it is rejected here as well.
  if (ARate.den == 0 || ARate.num == 0)
    return false;
  // Example: 30000/1001 gives 29970.03, which rounds to 29970 and means NTSC; 24000/1001 gives
  // 23976.02, which rounds to 23976 and also means NTSC; 25/1 gives 25000 and means PAL; 30/1
  // gives 30000 and matches nothing. nearbyint rounds in the current rounding mode, which is
  // round-to-nearest by default.
  const double key = std::nearbyint(1000.0 * ARate.num / ARate.den);
  // Only PAL or NTSC can come out of here; a film-rate input is classed as NTSC, so nFILM is
  // reached only when named outright or as the default.
  if (key == 25000)
    ANorm = nPAL;
  else if (key == 29970 || key == 23976)
    ANorm = nNTSC;
  else
    return false;
  return true;
}

} // namespace

// AOption is the option that introduced the preset. If it starts with 'f', AName is treated only
// as a file path. Any other option tries the built-in table first, then a codec-prefixed built-in,
// then a file. An empty option or name does nothing and raises no error.
void TCustomFFmpeg::ApplyPreset(const std::string &AOption, const std::string &AName) {
  if (AOption.empty() || AName.empty())
    return;
  // Used as the prefix of ApplyPresetText's error messages. It stays as AName unless a codec
  // prefix is tried below.
  std::string presetName = AName;
  const char *builtin = nullptr;
  // Only the first character is tested, so "fpre" or any other option beginning with 'f' bypasses
  // the built-in table entirely.
  if (AOption[0] != 'f') {
    builtin = FindBuiltinPreset(AName);
    if (builtin == nullptr) {
      const std::string *codec = nullptr;
      // "vpre" uses the video codec name and "apre" the audio one. Any other option, or a
      // vpre/apre whose codec name is empty, falls through to the subtitle codec name if that is
      // set. Example: "vpre" with video codec "libx264" and name "slow" looks up "libx264-slow".
      if (AOption == "vpre" && !Fvideo_codec_name.empty())
        codec = &Fvideo_codec_name;
      else if (AOption == "apre" && !Faudio_codec_name.empty())
        codec = &Faudio_codec_name;
      else if (!Fsubtitle_codec_name.empty())
        codec = &Fsubtitle_codec_name;
      if (codec != nullptr) {
        // presetName keeps the prefixed form even when this lookup fails. In that case the file
        // below is read under the bare AName, but ApplyPresetText's messages still carry the
        // prefixed name.
        presetName = *codec + "-" + AName;
        builtin = FindBuiltinPreset(presetName);
      }
    }
  }
  // A built-in entry always wins over a file with the same name. The file fallback opens AName as
  // given, so a relative name is resolved against the current directory.
  std::string text;
  if (builtin != nullptr)
    text = builtin;
  else if (!ReadPresetFile(AName, text))
    Raise(Format("Preset \"%s\" not found", AName.c_str()));
  // Nothing is applied before the text is fully loaded, so a missing or oversized preset leaves
  // every option unchanged.
  ApplyPresetText(presetName, text);
}

// Applies preset lines in order, with no rollback: when a bad line throws, the lines before it are
// already in effect.
void TCustomFFmpeg::ApplyPresetText(const std::string &APresetName, const std::string &AText) {
  // The result of NormalizeOptionText is what gets split; after that, only '\n' separates entries.
  const std::string text = NormalizeOptionText(AText, false);
  size_t start = 0;
  // When the text ends with '\n', start reaches text.size() and the loop stops without producing
  // an empty last line.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A final line with no newline runs to the end of the text.
    if (end == std::string::npos)
      end = text.size();
    // Only the whole line is trimmed, so blank or whitespace-only lines are skipped. Space around
    // '=' stays in key and value; "g = 5" yields key "g " and value " 5".
    const std::string line = TrimText(text.substr(start, end - start));
    // When end was text.size(), start becomes text.size() + 1, which also ends the loop.
    start = end + 1;
    if (line.empty())
      continue;
    // The split is at the first '=', so a value may contain more of them:
    // "x265-params=log-level=error" gives key "x265-params" and value "log-level=error".
    const size_t eq = line.find('=');
    const std::string key = line.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
    // A line with no '=' keeps the whole line as key and gets an empty value, so it is rejected
    // here, as are "=5" and "g=".
    if (key.empty() || value.empty())
      Raise(Format("%s: Invalid syntax: \"%s\"", APresetName.c_str(), line.c_str()));
    // The three codec keys change which codec is used instead of setting an option; every other
    // key goes to SetCodecOption, and a false return from it aborts the rest of the preset.
    if (SameText(key, "acodec"))
      SetAudioCodec(value);
    else if (SameText(key, "vcodec"))
      SetVideoCodec(value);
    else if (SameText(key, "scodec"))
      SetSubtitleCodec(value);
    else if (!SetCodecOption(key, value))
      Raise(Format("%s: Invalid option or argument: \"%s\", parsed as \"%s\" = \"%s\"",
                   APresetName.c_str(), line.c_str(), key.c_str(), value.c_str()));
  }
}

// Accepts "pal-dvd", "ntsc-vcd", "film-svcd" or a bare target such as "dvd". Matching is
// case-sensitive, so "PAL-dvd" keeps its prefix and ends in "Unknown target type" inside
// SetTarget.
void TCustomFFmpeg::SplitTarget(const std::string &AValue) {
  const std::string value = TrimText(AValue);
  // None of these prefixes starts another, so at most one can match and their order does not
  // matter.
  static const char *const norms[] = {"pal", "ntsc", "film"};
  for (const char *n : norms) {
    const std::string prefix = std::string(n) + "-";
    // compare with a length longer than value compares only the characters that exist and reports
    // a mismatch, so short inputs such as "pa" are safe to test.
    if (value.compare(0, prefix.size(), prefix) == 0) {
      // With an explicit norm, SetTarget skips detection, so the "ntsc" default passed here is
      // never used on this path.
      SetTarget(value.substr(prefix.size()), n, "ntsc");
      return;
    }
  }
  // "auto" is not one of the three names SetTarget recognises, which sends it into detection; NTSC
  // is the fallback if nothing matches.
  SetTarget(value, "auto", "ntsc");
}

// ANorm must be exactly "pal", "ntsc" or "film" to be taken as given; any other string triggers
// detection, with ANormDefault as the last resort.
void TCustomFFmpeg::SetTarget(const std::string &ATarget, const std::string &ANorm,
                              const std::string &ANormDefault) {
  // Every path below overwrites this value; the initialiser only keeps the variable defined.
  TNorm norm = nPAL;
  if (ANorm == "pal") {
    norm = nPAL;
  } else if (ANorm == "ntsc") {
    norm = nNTSC;
  } else if (ANorm == "film") {
    norm = nFILM;
  } else {
    // Only a zero denominator stops detection; a zero numerator just fails NormOfRate and moves
    // the search on to the inputs.
    if (Fframe_rate.den == 0)
      Raise("frame_rate is invalid.");
    // Search order: the configured frame rate first, then every video stream of every input in
    // turn, stopping at the first rate that names a norm. Each Finput_files entry up to
    // Fnb_input_files must hold a non-null context.
    bool found = NormOfRate(Fframe_rate, norm);
    for (int i = 0; !found && i < Fnb_input_files; ++i) {
      const AVFormatContext *input = Finput_files[i].get();
      for (unsigned s = 0; !found && s < input->nb_streams; ++s) {
        const AVStream *st = input->streams[s];
        // Non-video streams are skipped. r_frame_rate is preferred, and avg_frame_rate is used
        // only when r_frame_rate has a zero numerator.
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
          found = NormOfRate(st->r_frame_rate.num ? st->r_frame_rate : st->avg_frame_rate, norm);
      }
    }
    // "film" gives nFILM, "ntsc" gives nNTSC, and any other default gives PAL. From SplitTarget
    // the default is always "ntsc".
    if (!found)
      norm = ANormDefault == "film" ? nFILM : ANormDefault == "ntsc" ? nNTSC : nPAL;
    // The message names only PAL or NTSC, so a film default is reported as NTSC.
    if (Fverbose > 0)
      GetLogger()->LogFmt(this, llVerbose, "Assuming %s for target.",
                          norm == nPAL ? "PAL" : "NTSC");
  }

  // pal picks the 576- and 288-line sizes and a GOP of 15. NTSC and FILM share the 480- and
  // 240-line sizes and a GOP of 18, differing only in the rate picked from rates[norm].
  const bool pal = norm == nPAL;
  // Both fields are reset before the target name is checked, so even an unknown target that throws
  // below leaves Ftarget_rate_range empty and Ftarget_fixed_size true.
  Ftarget_rate_range.clear();
  Ftarget_fixed_size = true;
  // Indexed by TNorm, so the order here must match the enum: PAL "25", NTSC "30000/1001", FILM
  // "24000/1001".
  static const char *const rates[] = {"25", "30000/1001", "24000/1001"};
  // Sets the aspect ratio only when Fframe_aspect_ratio is still 0, so a ratio the user already
  // set is kept.
  const auto assumeAspect = [this](const char *AAspect) {
    if (Fframe_aspect_ratio == 0) {
      Log(llInfo, std::string("Assuming ") + AAspect + " for aspect ratio");
      SetFrameAspectRatio(AAspect);
    }
  };

  // VCD: MPEG-1 video and MP2 audio at one fixed bit rate, since b, maxrate and minrate are all
  // set to 1150000.
  if (ATarget == "vcd") {
    SetVideoCodec("mpeg1video");
    SetAudioCodec("mp2");
    SetFileFormat("vcd");
    SetFrameSize(pal ? "352x288" : "352x240");
    // Example: norm nFILM gives "24000/1001" with the 352x240 size, since only PAL changes the
    // size.
    SetFrameRate(rates[norm]);
    SetCodecOption("g", pal ? "15" : "18");
    SetCodecOption("b", "1150000");
    SetCodecOption("maxrate", "1150000");
    SetCodecOption("minrate", "1150000");
    // vcd is the only branch that records the target name here; every other target leaves this
    // field empty after the clear above.
    Ftarget_rate_range = ATarget;
    SetCodecOption("bufsize", "327680");
    SetCodecOption("ab", "224000");
    SetAudioSampleRate(44100);
    // VCD sets the channel count to 2 outright, whatever was asked for before.
    SetAudioChannels(2);
    SetCodecOption("packetsize", "2324");
    SetCodecOption("muxrate", "1411200");
    // One sector's worth of SCR ahead of the first three audio packets.
    Fmux_preload = (36000 + 3 * 1200) / 90000.0f;
    assumeAspect("4:3");
  } else if (ATarget == "svcd") {
    // SVCD sets no muxrate and no fixed channel count; minrate 0 makes its rate variable up to
    // 2516000.
    SetVideoCodec("mpeg2video");
    SetAudioCodec("mp2");
    SetFileFormat("svcd");
    SetFrameSize(pal ? "480x576" : "480x480");
    SetFrameRate(rates[norm]);
    SetCodecOption("g", pal ? "15" : "18");
    SetCodecOption("b", "2040000");
    SetCodecOption("maxrate", "2516000");
    SetCodecOption("minrate", "0");
    SetCodecOption("bufsize", "1835008");
    SetCodecOption("flags", "+scan_offset");
    SetCodecOption("ab", "224000");
    SetAudioSampleRate(44100);
    SetCodecOption("packetsize", "2324");
    // Only mono is raised to stereo; other counts such as 6 are kept. The field is written
    // directly instead of going through SetAudioChannels.
    if (Faudio_channels == 1)
      Faudio_channels = 2;
    assumeAspect("4:3");
  } else if (ATarget == "dvd") {
    // DVD uses AC-3 audio at 48000 Hz and assumes 16:9, unlike the 4:3 of the CD targets.
    SetVideoCodec("mpeg2video");
    SetAudioCodec("ac3");
    SetFileFormat("dvd");
    SetFrameSize(pal ? "720x576" : "720x480");
    SetFrameRate(rates[norm]);
    SetCodecOption("g", pal ? "15" : "18");
    SetCodecOption("b", "6000000");
    SetCodecOption("maxrate", "9000000");
    SetCodecOption("minrate", "0");
    SetCodecOption("bufsize", "1835008");
    SetCodecOption("packetsize", "2048");
    SetCodecOption("muxrate", "10080000");
    SetCodecOption("ab", "448000");
    SetAudioSampleRate(48000);
    // As for SVCD, only mono is raised to two channels; other counts are kept.
    if (Faudio_channels == 1)
      Faudio_channels = 2;
    assumeAspect("16:9");
  } else if (ATarget == "dv" || ATarget == "dv50") {
    // DV sets no codec and no bit-rate options, only container, size, pixel format, rate and
    // audio.
    SetFileFormat("dv");
    SetFrameSize(pal ? "720x576" : "720x480");
    // dv50 always gets yuv422p; plain dv gets yuv420p for PAL and yuv411p for NTSC or FILM. These
    // names go through av_get_pix_fmt, which returns AV_PIX_FMT_NONE for a name it does not know.
    Fframe_pix_fmt = av_get_pix_fmt(ATarget == "dv50" ? "yuv422p" : pal ? "yuv420p" : "yuv411p");
    // Marks the pixel format as explicitly requested rather than left to later defaults.
    Fframe_pix_fmt_asked = true;
    SetFrameRate(rates[norm]);
    SetAudioSampleRate(48000);
    SetAudioChannels(2);
  } else {
    // Codecs, format and size are left untouched here, but the rate-range and fixed-size fields
    // were already reset above.
    Raise("Unknown target type");
  }
}
