// The transcoder: one conversion task. It receives options one at a time (a name and a text
// value, or a typed setter), keeps them in its fields until the next input is opened, the next
// output is created or the conversion runs, and then does the conversion.
//
// One header, one source file per concern:
//   ffmpeg_transcoder.cpp  creation, Reinitialize
//   ffmpeg_options.cpp     option fields, ParseOption, value parsers, setters, codec options
//   ffmpeg_presets.cpp     built-in and file presets, disc targets
//   ffmpeg_files.cpp       input opening, output creation, CloseFiles
//   ffmpeg_mapping.cpp     stream mapping, codec setup, headers
//   ffmpeg_run.cpp         the run, the transcode loop, stream copy, progress, stop and pause
//   ffmpeg_av_out.cpp      the output paths for decoded pictures, sound and subtitles
#pragma once

#include "convert_thread.h"
#include "ff_base_component.h"
#include "ff_error.h"
#include "ff_event.h"
#include "ff_options.h"
#include "ff_ptr.h"
#include "frame_hook.h"
#include "metadata_rules.h"
#include "output_file.h"
#include "post_hook_context.h"
#include "previewer.h"
#include "resume_journal.h"
#include "rgb_convert_context.h"
#include "transcode_records.h"

#include <QImage>
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Streams per file the option tables have room for.
constexpr int MAX_STREAMS = 20;
// The range of files per task.
constexpr int MIN_FILES = 1;
constexpr int MAX_FILES = 512;

// One "map" option.
struct TAVStreamMap {
  int file_index = 0;
  int stream_index = 0;
  int sync_file_index = 0;
  int sync_stream_index = 0;
};

// One "map_meta_data" option.
struct TAVMetaDataMap {
  int out_file = 0;
  int in_file = 0;
};

// 64 quantiser coefficients, in the order the encoder takes them.
using TQuantMatrix = std::array<uint16_t, 64>;

class TCustomFFmpeg : public TFFBaseComponent {
public:
  // AMaxFiles: inputs and outputs this task can have, limited to 1..512.
  explicit TCustomFFmpeg(int AMaxFiles = 20, void *AOwner = nullptr);
  ~TCustomFFmpeg() override;

  int MaxFiles() const { return FMaxFiles; }

  // Frees everything of an earlier run, gives every option its default and creates the option
  // templates. Does nothing while the libraries are not loaded.
  void Reinitialize();

  // ===== Options (ffmpeg_options.cpp, ffmpeg_presets.cpp) =====

  // Gives every option field its default; clears the timestamp scales, the stream-identifier
  // map, the map lists and the frame-hook chain. Leaves the templates alone.
  void ResetOptions();

  // Applies one option of the vocabulary; a name outside it goes to SetCodecOption. Errors
  // raise FFmpegException with the option's message, numbers that do not read EConvertError.
  void ParseOption(const std::string &AName, const std::string &AValue);
  // The vocabulary, in matching order.
  static const std::vector<std::string> &OptionNames();

  // Stores a library option in the templates; false for an unknown name or a refused value.
  // Old option names of the presets are translated first (option_translation.h).
  bool SetCodecOption(const std::string &AName, const std::string &AValue);
  bool SetCodecOptionInt(const std::string &AName, int64_t AValue);

  // AOption: "apre", "vpre", "spre" or "fpre"; AName a built-in preset, a name that with the
  // codec name of that kind makes one ("default" after vcodec libx264), or a preset file.
  void ApplyPreset(const std::string &AOption, const std::string &AName);
  // Applies the key=value lines of a preset; APresetName appears in the messages.
  void ApplyPresetText(const std::string &APresetName, const std::string &AText);

  // "pal-dvd", "ntsc-vcd", "dv50" ...
  void SplitTarget(const std::string &AValue);
  // ATarget "vcd", "svcd", "dvd", "dv" or "dv50"; ANorm "pal", "ntsc", "film" or anything
  // else to decide from the frame rate; ANormDefault decides when nothing else does.
  void SetTarget(const std::string &ATarget, const std::string &ANorm,
                 const std::string &ANormDefault);

  void AddMetadata(const std::string &AKey, const std::string &AValue);

  // Typed setters: each does what the option of the same effect does.
  void SetFileFormat(const std::string &AValue);       // "f"
  void SetFrameRate(const std::string &AValue);        // "r"
  void SetFrameSize(const std::string &AValue);        // "s"
  void SetFrameAspectRatio(const std::string &AValue); // "aspect"
  void SetCropTop(int AValue);
  void SetCropBottom(int AValue);
  void SetCropLeft(int AValue);
  void SetCropRight(int AValue);
  void SetAudioSampleRate(int AValue); // "ar"
  void SetAudioChannels(int AValue);   // "ac"
  void SetVideoCodec(const std::string &AValue);
  void SetAudioCodec(const std::string &AValue);
  void SetSubtitleCodec(const std::string &AValue);
  void SetVideoTag(const std::string &AValue);
  void SetAudioTag(const std::string &AValue);
  void SetVideoFilters(const std::string &AValue);
  void SetVerbose(int AValue); // "v"
  // Ignores AV_NOPTS_VALUE; else also the expected output duration.
  void SetRecordingTime(int64_t ATime_us);
  // Ignores AV_NOPTS_VALUE.
  void SetStartTime(int64_t ATime_us);
  // Ignores values below 0.
  void SetProgramID(int AValue);
  // Ignores values below 0.
  void SetAudioVolume(int AValue);
  void SetAudioSyncMethod(int AValue) { Faudio_sync_method = AValue; }
  void SetVideoSyncMethod(int AValue) { Fvideo_sync_method = AValue; }
  void SetMuxMaxDelay(float ASeconds) { Fmux_max_delay = ASeconds; }
  void SetMuxPreload(float ASeconds) { Fmux_preload = ASeconds; }

  // What a new output's muxer takes from the options, for avformat_write_header: the private
  // format options, and the mux preload where the muxer has that option. Entries left in it
  // afterwards belong to other formats.
  TDictionary MuxerPrivateOptions(const AVOutputFormat *AFormat) const;
  // The muxer's maximum delay in microseconds.
  int64_t MuxMaxDelay_us() const;

  // ----- Option state: written by the options and setters above, consumed by opening files
  // and by the run. Defaults are in ResetOptions. Times are microseconds unless said. -----
  std::string Flast_asked_format;
  int Fframe_width;
  int Fframe_height;
  float Fframe_aspect_ratio; // width/height; 0 = none
  AVPixelFormat Fframe_pix_fmt;
  // Fframe_pix_fmt was asked for by an option, not taken from the input.
  bool Fframe_pix_fmt_asked;
  // The aspect ratio was asked for by an option after the input was opened, not taken from it.
  bool Fframe_aspect_asked;
  // The shape on screen (width/height, sample aspect applied, turned upright) of the latest
  // input's picture (0 when none), for the rules that keep a picture's shape: portrait pictures
  // turn a landscape size, and fixed frames box a picture of another shape.
  float Finput_upright_aspect;
  AVSampleFormat Faudio_sample_fmt;
  int Fframe_topBand;
  int Fframe_bottomBand;
  int Fframe_leftBand;
  int Fframe_rightBand;
  std::array<int, 4> Fmax_frames; // by media type: video, audio, data, subtitle
  AVRational Fframe_rate;
  float Fvideo_qscale;
  std::optional<TQuantMatrix> Fintra_matrix;
  std::optional<TQuantMatrix> Finter_matrix;
  std::string Fvideo_rc_override_string;
  bool Fvideo_disable;
  bool Faudio_disable;
  bool Fsubtitle_disable;
  int Fvideo_discard;
  std::string Fvideo_codec_name; // empty = none
  std::string Faudio_codec_name;
  std::string Fsubtitle_codec_name;
  int Fvideo_stream_copy;
  int Faudio_stream_copy;
  int Fsubtitle_stream_copy;
  uint32_t Fvideo_codec_tag; // first character in the lowest byte; 0 = library default
  uint32_t Faudio_codec_tag;
  uint32_t Fsubtitle_codec_tag;
  std::string Fvideo_language;
  std::string Faudio_language;
  std::string Fsubtitle_language;
  bool Fsame_quality;
  bool Fdo_deinterlace;
  int Ftop_field_first;
  int Fme_threshold;
  int Fintra_dc_precision;
  bool Floop_input;
  int Floop_output;
  bool Fqp_hist;
  std::string Fvfilters;
  bool Fintra_only;
  int Faudio_sample_rate;
  int64_t Fchannel_layout; // channel mask
  float Faudio_qscale;     // -99999 = none
  int Faudio_channels;
  float Fmux_preload;   // seconds
  float Fmux_max_delay; // seconds
  int64_t Frecording_time;
  int64_t Fstart_time;
  bool Fstart_time_asked = false; // "ss" was given: the job wants a part of the input
  int64_t Frecording_timestamp;   // seconds since 1970
  int64_t Finput_ts_offset;
  std::vector<std::pair<std::string, std::string>> Fmetadata;
  bool Fdo_hex_dump;
  bool Fdo_pkt_dump;
  bool Fdo_psnr;
  int Fdo_pass;
  std::string Fpass_logfilename_prefix;
  int Fvideo_sync_method;
  int Faudio_sync_method;
  float Faudio_drift_threshold; // seconds
  bool Fcopy_ts;
  bool Fopt_shortest;
  int Fvideo_global_header;
  std::string Fvstats_filename;
  int Fopt_programid;
  int Fcopy_initial_nonkeyframes;
  bool Frate_emu;
  int Fvideo_channel;
  std::string Fvideo_standard;
  // The disc target ("vcd") that fixed both a minimum and a maximum video rate; empty when none
  // did. A chosen bit rate outside them is brought into that range when the stream is set up,
  // since the encoder refuses to open otherwise.
  std::string Ftarget_rate_range;
  // A disc target fixed the picture size: a portrait picture does not turn it.
  bool Ftarget_fixed_size;
  int Faudio_volume; // 256 = unchanged
  bool Fexit_on_error;
  bool Fusing_vhook;
  int Fverbose;
  // Codec and filter threads of the run: the task list gives each task its share of the machine
  // when it starts (SetThreadShare); 1 for a transcoder run on its own.
  int Fthread_count;
  std::string FLogSource;
  bool Finput_sync;
  int64_t Flimit_filesize; // bytes; 0 = no limit
  bool Fforce_fps;
  int Fpgmyuv_compatibility_hack;
  float Fdts_delta_threshold; // seconds
  unsigned Fsws_flags;
  std::array<int, MAX_STREAMS> Fstreamid_map;
  std::vector<TAVStreamMap> Fstream_maps;      // at most MaxFiles() * MAX_STREAMS
  std::vector<TAVMetaDataMap> Fmeta_data_maps; // at most MaxFiles()
  // Per input file (index = its position among the inputs): scale per stream; 0 = none.
  std::vector<std::array<double, MAX_STREAMS>> Finput_files_ts_scale;
  // Bitstream filters for the next stream of each kind, allocated but not yet initialised
  // (their input parameters come from the stream).
  std::vector<BSFContextPtr> Fvideo_bitstream_filters;
  std::vector<BSFContextPtr> Faudio_bitstream_filters;
  std::vector<BSFContextPtr> Fsubtitle_bitstream_filters;
  // Library option templates; exist from Reinitialize until CloseFiles.
  std::unique_ptr<TFFOptions> FOptions;
  // Frame-hook chain added by "vhook".
  TFrameHookEntry *FFirstHook = nullptr;

  // ===== Input and output files (ffmpeg_files.cpp) =====

  // Opens one input with the pending input options. False with FLastErrMsg set; some failures
  // raise FFmpegException.
  bool OpenInputFile(const std::string &AFileName);
  // Creates one output with the pending output options: the new number of output entries, or
  // -1 with FLastErrMsg set. With AJoinMode and several open inputs, the inputs are written one
  // after another into this output. Its file is made only when the run starts; here only
  // whether it can be made is checked.
  int OpenOutputFile(const std::string &AFileName, bool AJoinMode);
  // Frees files, templates and everything an earlier run left; deletes an output that stayed
  // empty. Nothing while the libraries are not loaded.
  void CloseFiles();
  // Where output AIndex is once the run has closed it: its final name when finished, its
  // ".part" when stopped (closed playable), "" when nothing was kept. Read on the thread that
  // ran the conversion (its termination) or once it has ended.
  std::string OutputFileNow(size_t AIndex = 0) const;
  // A key for the conversion's options: with it, an output file is written so that a later run
  // with the same key and the same input continues it where this one stopped or was killed
  // (none: written straight, as always). Set before the run.
  void SetResumeKey(const std::string &AKey) { FResumeKey = AKey; }
  // Where the run took over an earlier run's output (µs on the output's timeline); -1 when it
  // converted from the beginning.
  int64_t ResumedAt() const { return FResumedAt_us; }

  int nb_input_files() const { return Fnb_input_files; }
  int nb_output_files() const { return Fnb_output_files; }
  // The format context of output entry AEntry (in join mode every entry is the one output).
  AVFormatContext *OutputFile(int AEntry) const;
  // The setup of stream AStream of output entry AEntry.
  TOutputStreamSetup *OutputStreamSetup(int AEntry, int AStream) const;

  std::vector<InputFormatContextPtr> Finput_files;
  int Fnb_input_files = 0;
  // Per input: microseconds added to every packet's timestamps.
  std::vector<int64_t> Finput_files_ts_offset;
  // Per input stream over all inputs in order: the decoder named when the input was opened
  // (null = from the codec id), and the decoder context made for the stream.
  std::vector<const AVCodec *> Finput_codecs;
  std::vector<CodecContextPtr> Finput_codec_contexts;
  int Fnb_icodecs = 0;
  // The distinct output files (one in join mode) and their streams' setups.
  std::vector<OutputFormatContextPtr> Foutput_files;
  std::vector<std::vector<std::unique_ptr<TOutputStreamSetup>>> Foutput_streams;
  // Output entries: the distinct outputs, or in join mode one entry per input.
  int Fnb_output_files = 0;
  int Fnb_ocodecs = 0;
  // Expected output length in microseconds; -1 = unknown.
  int64_t FTotalOutputDuration = -1;
  bool FJoinMode = false;
  bool FEnableFilter = false;
  std::string FLastErrMsg;

  // The run's stream tables (ffmpeg_mapping.cpp), built when the run starts.
  std::vector<std::unique_ptr<TAVInputStream>> Fist_table;
  std::vector<std::unique_ptr<TAVOutputStream>> Fost_table;

  // What the owner asks of an output file beyond its options.
  struct TOutputFileRules {
    bool MakeFolders = false;  // its missing folders are made when the run starts
    bool KeepFileDate = false; // finished, it takes the modification time of the first input
    bool Overwrite = false;    // finished, it replaces a file of its name (never an input)
    // The output folder: the folders between it and the file are made and entered without
    // leaving it. "" for none.
    std::string Root;
  };
  // For the file the next OpenOutputFile makes; that call takes them and resets them.
  void SetNextOutputRules(const TOutputFileRules &ARules) { FNextOutputRules = ARules; }

  // ===== Conversion run (ffmpeg_run.cpp) =====

  // (Sender, AFileIndex, AFrameNumber, AFPS, AQuality, ABitRate, ACurrentSize,
  //  ACurrentDuration, ATotalDuration); called on the thread that runs the conversion.
  using TProgressEvent = std::function<void(
      TCustomFFmpeg *Sender, int AFileIndex, int AFrameNumber, int AFPS, float AQuality,
      float ABitRate, int64_t ACurrentSize, int64_t ACurrentDuration, int64_t ATotalDuration)>;
  using TNotifyEvent = std::function<void(TCustomFFmpeg *Sender)>;

  // Starts the run: on a worker at APriority (returned suspended; the caller resumes it, and
  // this transcoder owns and joins it), or with AUseThread false on the calling thread, which
  // returns after the run (result null). Null also when the run was started before, or when a
  // missing input or output ended the task at once.
  TConvertThread *StartConvert(bool AUseThread, TThreadPriority APriority);
  // Asks the run to end. A suspended worker is resumed first. With AWaitFor, returns after the
  // worker has finished (on the main thread serving queued calls meanwhile).
  void Stop(bool AWaitFor);
  // Stop for a started task; a task that never ran delivers its termination once, on a short
  // thread of its own (waited for with AWaitFor).
  void StopTask(bool AWaitFor);
  // Hold and release the worker at the top of a loop round, where it owns no lock; a paused
  // task makes no progress and raises no event.
  void Pause();
  void Resume();

  bool Converting() const { return FConverting.load(); }
  bool Broken() const { return FBroken.load(); }
  bool Finished() const { return FFinished.load(); }
  bool Terminated() const { return FTerminated.load(); }
  bool FatalException() const { return FFatalException.load(); }
  std::string FatalMessage() const;
  // Set by a finished run whose input ended well before its stated duration, as "input ended
  // at 8.0 s of 20.0 s"; empty otherwise. Written by the run before its termination event.
  const std::string &InputWarning() const { return FInputWarning; }

  TProgressEvent OnProgress;
  TNotifyEvent OnTerminate;
  int64_t ReportInterval = 500000;  // µs
  int64_t PreviewInterval = 100000; // µs

  int64_t Fvideo_size = 0;
  int64_t Faudio_size = 0;
  int Fnb_frames_dup = 0;
  int Fnb_frames_drop = 0;

  // Threads for this task's codecs and filter graphs, at least 1; taken when codecs open.
  void SetThreadShare(int AThreads) { Fthread_count = std::max(1, AThreads); }
  int ThreadShare() const { return Fthread_count; }
  // What the lines its run logs start with (its input's file name, TLogSource); "" for none.
  void SetLogSource(std::string AName) { FLogSource = std::move(AName); }
  const std::string &LogSource() const { return FLogSource; }

  // ===== Picture hooks (ffmpeg_av_out.cpp) =====

  // Picture hooks the video path serves; stream copy refuses them.
  enum TPostHook { phPreview = 1, phBitmap = 2, phHBITMAP = 4 };
  using TPostHooks = unsigned;
  void SetPostHooks(TPostHooks AValue);
  TPostHooks PostHooks() const;
  // (Sender, ABitmap, AFrameNumber, APTS, AUpdate, AStopHook)
  using TCustomHookEvent =
      std::function<void(TCustomFFmpeg *Sender, QImage &ABitmap, int AFrameNumber, int64_t APTS,
                         bool &AUpdate, bool &AStopHook)>;
  // (Sender, ABitmap, AFrameNumber, APTS)
  using TPreviewBitmapEvent = std::function<void(TCustomFFmpeg *Sender, const QImage &ABitmap,
                                                 int AFrameNumber, int64_t APTS)>;
  TCustomHookEvent OnCustomHook;
  TPreviewBitmapEvent OnPreviewBitmap;
  // Makes the preview window when phPreview first has a picture to show; none = no preview.
  TPreviewerFactory PreviewerFactory;

private:
  // Tests drive a few private stages on their own through this seam.
  friend struct TTranscoderTestSeam;

  // One handler per option of the vocabulary (ffmpeg_options.cpp).
  using TOptionHandler = void (TCustomFFmpeg::*)(const std::string &AName,
                                                 const std::string &AValue);
  struct TOptionDef {
    const char *Name;
    TOptionHandler Handler;
  };
  static const std::vector<TOptionDef> &OptionTable();

  void opt_do_nothing(const std::string &AName, const std::string &AValue);
  void opt_loglevel(const std::string &AName, const std::string &AValue);
  void opt_format(const std::string &AName, const std::string &AValue);
  void opt_map(const std::string &AName, const std::string &AValue);
  void opt_map_meta_data(const std::string &AName, const std::string &AValue);
  void opt_recording_time(const std::string &AName, const std::string &AValue);
  void opt_limit_filesize(const std::string &AName, const std::string &AValue);
  void opt_start_time(const std::string &AName, const std::string &AValue);
  void opt_input_ts_offset(const std::string &AName, const std::string &AValue);
  void opt_input_ts_scale(const std::string &AName, const std::string &AValue);
  void opt_recording_timestamp(const std::string &AName, const std::string &AValue);
  void opt_metadata(const std::string &AName, const std::string &AValue);
  void opt_max_frames(const std::string &AName, const std::string &AValue);
  void opt_timelimit(const std::string &AName, const std::string &AValue);
  void opt_bool(const std::string &AName, const std::string &AValue);
  void opt_int(const std::string &AName, const std::string &AValue);
  void opt_float(const std::string &AName, const std::string &AValue);
  void opt_set_true(const std::string &AName, const std::string &AValue);
  void opt_verbose(const std::string &AName, const std::string &AValue);
  void opt_target(const std::string &AName, const std::string &AValue);
  void opt_threads(const std::string &AName, const std::string &AValue);
  void opt_bitrate(const std::string &AName, const std::string &AValue);
  void opt_frame_rate(const std::string &AName, const std::string &AValue);
  void opt_frame_size(const std::string &AName, const std::string &AValue);
  void opt_frame_aspect_ratio(const std::string &AName, const std::string &AValue);
  void opt_pix_fmt(const std::string &AName, const std::string &AValue);
  void opt_crop(const std::string &AName, const std::string &AValue);
  void opt_pad(const std::string &AName, const std::string &AValue);
  void opt_qscale(const std::string &AName, const std::string &AValue);
  void opt_text(const std::string &AName, const std::string &AValue);
  void opt_codec(const std::string &AName, const std::string &AValue);
  void opt_pass(const std::string &AName, const std::string &AValue);
  void opt_vstats(const std::string &AName, const std::string &AValue);
  void opt_vhook(const std::string &AName, const std::string &AValue);
  void opt_vfilters(const std::string &AName, const std::string &AValue);
  void opt_matrix(const std::string &AName, const std::string &AValue);
  void opt_codec_tag(const std::string &AName, const std::string &AValue);
  void opt_new_stream(const std::string &AName, const std::string &AValue);
  void opt_streamid(const std::string &AName, const std::string &AValue);
  void opt_audio_rate(const std::string &AName, const std::string &AValue);
  void opt_audio_channels(const std::string &AName, const std::string &AValue);
  void opt_sample_fmt(const std::string &AName, const std::string &AValue);
  void opt_bsf(const std::string &AName, const std::string &AValue);
  void opt_preset(const std::string &AName, const std::string &AValue);

  // Option fields reached by name from opt_bool, opt_int, opt_float and opt_text.
  bool *BoolField(const std::string &AName);
  int *IntField(const std::string &AName);
  float *FloatField(const std::string &AName);
  std::string *TextField(const std::string &AName);

  void SetCrop(int &ABand, int &AExtent, int AValue, bool AVertical);
  void SetCodecName(std::string &AName, int &AStreamCopy, const std::string &AValue);
  void SetCodecTag(uint32_t &ATag, const std::string &AValue, const char *AKind);
  void Log(int ALevel, const std::string &AText) const;

  // Input and output (ffmpeg_files.cpp).
  // The steps of OpenInputFile, in order. The input format an option asked for (used up), or
  // null; raises for an unknown one.
  const AVInputFormat *TakeAskedInputFormat();
  // What the raw and capture demuxers take as open parameters.
  TDictionary InputOpenParameters() const;
  // The decoders named for the input (video, audio, subtitle; null = from the codec id), set on
  // AInput; false with FLastErrMsg set for a name that does not do.
  using TForcedDecoders = std::array<const AVCodec *, 3>;
  bool ForceDecoders(AVFormatContext *AInput, TForcedDecoders &ADecoders);
  // Keeps only the streams of the program an option chose; false when the input has no such.
  bool SelectProgram(AVFormatContext *AInput);
  bool FindStreamInfo(AVFormatContext *AInput, const std::string &AFileName);
  // Seeks to the start time an option asked for (used up); the input's start, in µs.
  int64_t SeekInputStart(AVFormatContext *AInput, const std::string &AFileName);
  // The decoder context of stream AStream, with the forced decoder in ANamed; what the stream
  // tells of the input goes into the option fields.
  CodecContextPtr OpenInputStream(AVFormatContext *AInput, unsigned AStream,
                                  const TForcedDecoders &ADecoders, const std::string &AFileName,
                                  const AVCodec *&ANamed);
  // The input's picture size, aspect, format and rate become the option fields' values.
  void TakeInputPicture(AVStream *AStream, const AVCodecContext *ADec,
                        const std::string &AFileName);
  // A fixed frame of AWidth x AHeight (a disc or DV target, H.263) keeps the input picture's
  // shape: the frame's shape on screen (4:3 or, where the target has it, 16:9; the nearest to
  // an aspect asked for, else to the picture's), and the picture's box in it when the shapes
  // differ. Returns the frame's shape.
  float BoxFixedFrame(TOutputStreamSetup *ASetup, AVPixelFormat AFormat, bool AH263, int AWidth,
                      int AHeight);
  // The opened input joins the task, with its streams' decoders.
  void AddInput(InputFormatContextPtr AInput, const std::string &AFileName, int64_t ATimestamp,
                const std::vector<const AVCodec *> &ACodecs,
                std::vector<CodecContextPtr> &AContexts);
  // Adds one stream of that kind to AOutput from the pending options and clears them. Raise
  // FFmpegException on failure.
  void new_video_stream(AVFormatContext *AOutput);
  void new_audio_stream(AVFormatContext *AOutput);
  void new_subtitle_stream(AVFormatContext *AOutput);
  // Clears each flag whose kind of stream no open input has (only the first input with
  // AFirstOnly). Raises "invalid codec_type of input file" for a stream of unknown type.
  void check_audio_video_sub_inputs(bool &AHasVideo, bool &AHasAudio, bool AFirstOnly,
                                    bool &AHasSubtitle);
  // The codec id of the encoder (AEncoder) or decoder named AName; an empty name gives
  // AV_CODEC_ID_NONE. False with FLastErrMsg set for an unknown, mistyped or experimental one.
  bool FindCodecByName(const std::string &AName, AVMediaType AType, AVCodecID &ACodecID,
                       int AStrict, bool AEncoder);
  // The steps of OpenOutputFile. The output format an option asked for (used up) or the name
  // tells; null with FLastErrMsg set when none does.
  const AVOutputFormat *OutputFormatFor(const std::string &AFileName);
  // The streams, cover art and metadata of a new output; false with the message in AError.
  bool AddOutputStreams(AVFormatContext *AOutput, const std::string &AFileName, bool AJoinMode,
                        std::string &AError);
  // Which kinds of stream the output gets, from the options, the format and the inputs.
  bool ChooseStreamKinds(const AVOutputFormat *AFormat, bool AJoinMode, bool &AVideo, bool &AAudio,
                         bool &ASubtitle, std::string &AError);
  void SetOutputMetadata(AVFormatContext *AOutput);
  // The muxer settings of the new output, which then counts: the new number of output entries.
  int FinishOutput(AVFormatContext *AOutput, bool AJoinMode);
  void SetupNewStream(AVFormatContext *AOutput, AVMediaType AType, TOutputStreamSetup *&ASetup,
                      AVStream *&AStream);
  AVCodecContext *StreamTemplate(AVMediaType AType) const;
  int ReadFeedStreams(AVFormatContext *AOutput, const std::string &AFileName);
  // The rate of a stream's first pictures, from their timestamps; {0, 1} when unknown.
  AVRational MeasureFrameRate(const std::string &AFileName, int AStream);
  // Subtitles that the output's automatic subtitle stream takes: encoded, copied as they are,
  // or left out (logged) when the format cannot store them.
  enum class TSubtitleWay { swNone, swEncode, swCopy };
  TSubtitleWay ChooseSubtitleWay(const AVOutputFormat *AFormat);
  // Logs when the input's codec times its pictures at another rate than its container.
  void LogFrameRateMismatch(const AVStream *AStream) const;
  // A sound-only output keeps the input's cover art where its format stores it.
  void AddCoverArt(AVFormatContext *AOutput);
  // The format writes numbered files, so the name must hold a number pattern.
  bool NeedsNumber(const AVOutputFormat *AFormat) const;
  // CloseFiles whether or not the libraries count as loaded (they are linked in).
  void CloseFilesNow();
  // Makes the files of the outputs, as the run starts; raises the library's error.
  void CreateOutputFiles();
  // The name of output AIndex when the file made under it is no longer there (removed, or
  // another file in its place); "" otherwise.
  std::string MissingOutputFile(size_t AIndex) const;

  // Continuing an earlier run (ffmpeg_resume.cpp).
  // Output AIndex (from the input file AInput, "" when none is a local file) gets a journal when
  // a resume key was set and it can be continued; the reason it cannot is logged.
  bool PlanJournal(size_t AIndex, const std::string &AInput);
  // Output AIndex is a leftover ".part": kept with its cut when it is this conversion's journal,
  // else emptied (logged why).
  void ExamineEarlierJournal(size_t AIndex);
  // Instead of the output's header: its journal, with what an earlier run made up to its cut.
  void StartJournal(size_t AIndex);
  // The run begins where the journals were cut: the encoders' counts and the input's place.
  void ContinueFromCut();
  // A journaled output notes the input's time (µs) of the picture AOst encodes now.
  void NoteJournalPicture(TAVOutputStream *AOst, int64_t AInput_us);
  // Output AIndex continues what an earlier run converted.
  bool ContinuesEarlierRun(int AIndex) const {
    return AIndex >= 0 && static_cast<size_t>(AIndex) < Foutput_journal.size() &&
           Foutput_journal[AIndex] && Foutput_journal[AIndex]->Continuing();
  }
  // One packet of a journaled output; false for an output written straight.
  bool WriteJournaled(TAVOutputStream *AOst, AVPacket *APkt);
  // The journal's trailer and, unless stopped, the profile's file made from the journal.
  void FinishJournal(size_t AIndex);
  // Bytes written into output 0 so far.
  int64_t OutputBytes() const;
  // A picture's length in each stream of output AIndex's journal AJournal (0: not known).
  std::vector<int64_t> JournalFrameDurations(size_t AIndex, const AVFormatContext *AJournal) const;

  // Mapping (ffmpeg_mapping.cpp).
  // Builds the run records, sets up stream copy and encoding, opens encoders and decoders,
  // copies metadata and chapters and writes the headers. Raises FFmpegException.
  void PrepareTranscode();
  // Builds the video filter graph from AIst's decoder to AOst's encoder; 0 or -1 (with
  // FLastErrMsg set when the reason is known).
  int ConfigureFilters(TAVInputStream *AIst, TAVOutputStream *AOst);
  // The same for pictures of AWidth x AHeight in AFormat; an open encoder keeps its size.
  int ConfigureFilters(TAVInputStream *AIst, TAVOutputStream *AOst, int AWidth, int AHeight,
                       int AFormat);
  // Join mode, between inputs: a fresh encoder for each encoded stream of the first entry.
  void ReopenEncoders();
  void CloseEncoders();
  void CloseDecoders();
  void FreeRunTables();
  // The steps of PrepareTranscode, in order (CopyChapters and LogStreamMapping below too).
  void BuildInputTables();
  // Every output has streams, and the stream maps fit them and the inputs.
  void CheckOutputStreams();
  // Why output AOutput has no stream: a silent input under a sound-only profile is said so.
  std::string NoStreamMessage(int AOutput);
  void MapOutputStreams();
  // The input stream that feeds AOst (AMapIndex: its place among all output streams), and in
  // ASync the one it keeps time with.
  TAVInputStream *SourceOf(const TAVOutputStream *AOst, int AMapIndex, TAVInputStream *&ASync);
  // Without maps: the input stream of AType that output entry AEntry takes; null when none.
  TAVInputStream *ChooseSourceStream(AVMediaType AType, int AEntry) const;
  void SetupCodecs();
  void OpenCodecs();
  void ResetInputTimestamps();
  // The input's file tags go to the output (the metadata maps). A sound-only input whose file
  // has no tags of its own gives its audio stream's tags instead.
  void CopyMetadataMaps();
  static bool IsSoundOnly(const AVFormatContext *AInput);
  void CopyAudioStreamTags(int AInputFile, int AOutputFile);
  // Bitstream filters, then each distinct output's header.
  void WriteHeaders();
  void WriteHeader(int AOutput);
  void LogSessionDescription();
  void SetupStreamCopy(TAVOutputStream *AOst, TAVInputStream *AIst);
  void SetupEncoding(TAVOutputStream *AOst, TAVInputStream *AIst);
  void OpenEncoder(TAVOutputStream *AOst, bool AReopen);
  void OpenAMRNBEncoder(TAVOutputStream *AOst, bool AReopen);
  void OpenDecoder(TAVInputStream *AIst);
  void InitBitstreamFilters(TAVOutputStream *AOst);
  // The inputs' chapters, tidied (in order, within the output, none empty), to every output.
  void CopyChapters();
  void AddChapter(AVFormatContext *AOutput, const AVChapter *AIn, const TChapterSpan &ASpan);
  void LogStreamMapping();
  // What the video path does to a picture before the scaler (turning it upright, colours),
  // the encoder's colour tags, and whether fields are woven into frames.
  void PlanVideoPath(TAVOutputStream *AOst, TAVInputStream *AIst);

  // The run (ffmpeg_run.cpp).
  // The body of a run; never throws.
  void RunConversion();
  void DoTerminate();
  // One progress report; AInputIndex -1 in the last.
  void ReportProgress(bool AIsLast, int AInputIndex);
  // Clears the flags and counters of a run.
  void ResetRunState();
  void Transcode();
  // The steps of Transcode after PrepareTranscode. The loop over the inputs' packets:
  void ReadInputs();
  // An input's end (or a failed read): true when the loop ends; in join mode the next input
  // becomes ACurrent.
  bool InputEnded(int AInput, int &ACurrent);
  // Remembers how far input AInput has been read, by the end of the packet read from it.
  void NoteInputReached(int AInput, const AVStream *AStream, const AVPacket *APkt);
  // After the loop: the text of an input that ended by itself more than max(1 s, 5 %) before
  // its stated duration (that input's index in AInput), unless the job asked for a part of its
  // input; else empty.
  std::string InputShortfall(int &AInput) const;
  // One packet read from input AInput, consumed: true when it was decoded or copied.
  bool HandlePacket(int AInput, AVPacket *APkt);
  // The input's offset and scale, and a jump in the timestamps of a format that allows them.
  void AdjustInputTimestamps(int AInput, TAVInputStream *AIst, AVPacket *APkt);
  // End of input: every decoder not drained yet, then the bitstream filters.
  void DrainStreams();
  void WriteTrailers();
  // Closes each file written, flushed to the disk, and gives it its final name unless AStopped.
  void SettleOutputs(bool AStopped);
  int ChooseInput(int ACurrentInput) const;
  // One packet of AIst (null: its end): stream copy, then decoding; -1 when decoding failed.
  int ProcessInputPacket(TAVInputStream *AIst, const AVPacket *APkt);
  // Without decoding: the time the stream's next packet is expected at.
  void PredictNextPts(TAVInputStream *AIst, const AVPacket *APkt);
  // Decodes the packet (null drains) and hands what it gives to the outputs; -1 on failure.
  int DecodeSubtitle(TAVInputStream *AIst, const AVPacket *APkt);
  int DecodeFrames(TAVInputStream *AIst, const AVPacket *APkt);
  void DeliverFrame(TAVInputStream *AIst, AVFrame *AFrame);
  // A decoded (and deinterlaced) frame through the hooks, the filter graph and the outputs.
  void DeliverDecoded(TAVInputStream *AIst, AVFrame *AFrame);
  // Feeds the video filter graph, rebuilding it first for a picture of another geometry.
  void FilterPicture(TAVInputStream *AIst, AVFrame *AFrame);
  // Every picture the filter graph gives goes to the outputs.
  void TakeFiltered(TAVInputStream *AIst);
  // Hands a picture to each encoded video stream fed by AIst, with a statistics line.
  void VideoToOutputs(TAVInputStream *AIst, AVFrame *AFrame);
  void DoStreamCopy(TAVOutputStream *AOst, TAVInputStream *AIst, const AVPacket *APkt);
  void KeepTimestampsIncreasing(TAVOutputStream *AOst, AVPacket *APkt);
  void FlushInputStream(TAVInputStream *AIst);
  void EndJoinedInput(int AInput);
  // Holds here while the worker is paused.
  void CheckPause();
  static int InterruptCallback(void *AOpaque);
  static int OutputInterruptCallback(void *AOpaque);

  int FMaxFiles;

  // Run state shared between the worker and the thread that controls it.
  std::atomic<bool> FConverting{false};
  std::atomic<bool> FBroken{false};
  std::atomic<bool> FFinished{false};
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFatalException{false};
  // Output I/O may be interrupted only while no run writes: a stop must still get its trailer.
  std::atomic<bool> FOutputWriting{false};
  mutable std::mutex FFatalLock; // protects FFatalMessage
  std::string FFatalMessage;
  std::string FInputWarning; // the run's own until it terminates; read after that
  TEvent FStopEvent{true};
  TEvent FTermEvent{true};
  std::unique_ptr<TConvertThread> FThread;
  TOwnedThread FDoTerminateThread;
  bool FTermDelivering = false; // StopTask started the termination of a task that never ran

  // The post hooks' state. The worker holds the lock while a preview paints (which waits for
  // the main thread), so the main thread takes it only while serving queued calls.
  mutable std::mutex FPostHookLock; // protects FPostHooks, FPostContext
  TPostHooks FPostHooks = 0;
  TPostHookContext FPostContext;
  std::unique_lock<std::mutex> LockPostHooks() const;
  // Sets the hooks with the lock held; removing phPreview frees the preview window.
  void StorePostHooks(TPostHooks AValue);
  // Frees the post hooks' bitmap, scalers and preview window (CloseFiles).
  void ResetPostHooks();

  // The custom hook's bitmap conversion, and the picture the hooks draw on (worker only).
  struct TCustomHookContext {
    TRGBConvertContext Context;
  };
  TCustomHookContext FHookContext;
  FramePtr FHookBuf;
  void RunCustomHook(AVFrame *APicture, int64_t APts);

  // Output paths (ffmpeg_av_out.cpp). The loop hands every decoded frame here, per output
  // stream fed by it, and flushes the encoders at the end of each input stream. Packets leave
  // through write_frame.

  // Counts the picture and runs the custom hook or, without one, the frame-hook chain on a copy
  // of it, which then replaces AFrame. Deinterlacing comes before (DeinterlaceFrame).
  void PreprocessVideoFrame(TAVInputStream *AIst, AVFrame *AFrame);
  // Takes the next picture from the filter graph's sink into APicture, its time in µs into APts:
  // 1, or -1 when the sink has none.
  static int GetFilteredPicture(AVFilterContext *ASink, AVFrame *APicture, int64_t &APts);
  // One picture for one encoded video stream: frame-rate sync (duplicates, drops), crop, scale,
  // encode. The picture's time is AOst->sync_ist's pts. Returns the bytes the encoder gave.
  int EncodeVideoFrame(TAVOutputStream *AOst, TAVInputStream *AIst, AVFrame *AFrame);
  // Shows the last picture until the input's last picture ends, at most until AInputEnd (µs on
  // the input's timeline; AV_NOPTS_VALUE: no bound).
  void HoldLastPicture(TAVOutputStream *AOst, TAVInputStream *AIst, int64_t AInputEnd);
  // Appends the line of the latest encoded picture to the statistics file ("vstats").
  void WriteVideoStats(TAVOutputStream *AOst, int AFrameSize);
  // Preview window and preview bitmaps for a picture about to be encoded by AEnc.
  void RunPostHooks(const AVFrame *APicture, const AVCodecContext *AEnc);
  // Gain on decoded sound, in its own sample format: 256 leaves it unchanged, integer formats
  // are clipped to their range.
  void ApplyVolume(AVFrame *AFrame);
  // Decoded sound for one encoded audio output stream: conversion to the encoder's format, rate
  // and layout, timestamp sync, encoding in the encoder's frame size.
  void do_audio_out(TAVOutputStream *AOst, TAVInputStream *AIst, AVFrame *AFrame);
  // One decoded subtitle; APts in AIst's stream time base.
  void EncodeSubtitle(TAVOutputStream *AOst, TAVInputStream *AIst, AVSubtitle *ASub, int64_t APts);
  // What the stream's sound converter still holds joins its sample queue.
  void DrainAudioConverter(TAVOutputStream *AOst);
  // End of the source stream: drains what the stream's encoder still holds.
  void flush_encoder(TAVOutputStream *AOst);
  // Passes one packet (in the output stream's time base) through the stream's bitstream
  // filters and writes it interleaved; the packet is consumed. Raises on a write error.
  void write_frame(TAVOutputStream *AOst, AVPacket *APkt);
  // Drains the stream's bitstream filters at the end of the run.
  void flush_bitstream_filters(TAVOutputStream *AOst);
  // Deinterlaces AFrame and hands every deinterlaced picture to DeliverDecoded; false (logged)
  // when the stage failed, and the picture then goes on as it is.
  bool DeinterlaceFrame(TAVInputStream *AIst, AVFrame *AFrame);
  bool BuildDeinterlacer(TAVInputStream *AIst, const AVFrame *AFrame);
  void TakeDeinterlaced(TAVInputStream *AIst);
  // End of the stream: the deinterlacer gives the pictures it still holds.
  void DrainDeinterlacer(TAVInputStream *AIst);
  // A decoded picture of another size or format than the stream was set up for.
  void CheckPictureGeometry(TAVOutputStream *AOst, TAVInputStream *AIst, const AVFrame *AFrame);
  AVFrame *ScalePicture(TAVOutputStream *AOst, const AVFrame *APicture);
  // AOst's scaler from pictures of AWidth x AHeight in AFormat to its encoder, made anew when
  // either side or the scaler flags changed; it slices its work over the task's threads. Null
  // when the library refuses it.
  SwsContext *VideoScaler(TAVOutputStream *AOst, int AWidth, int AHeight, AVPixelFormat AFormat);
  // Sends AFrame (null: the end) to the stream's encoder and writes every packet it gives; the
  // bytes written.
  int EncodeAndWrite(TAVOutputStream *AOst, AVFrame *AFrame, const char *AFailure, int64_t &ASize);
  // Converter from the decoded sound AFrame to AOst's encoder, made or remade for its format.
  void PrepareAudioConverter(TAVOutputStream *AOst, const AVFrame *AFrame);
  // Encodes whole frames from the stream's sample queue; with AFinal also the short rest.
  void EncodeAudioQueue(TAVOutputStream *AOst, bool AFinal);
  // Closes the statistics file.
  void CloseVideoStats();

  // Audio buffers of the task, reused: converted sound, and input with silence in front.
  TSampleBuffer Faudio_buf;
  TSampleBuffer Finput_tmp;
  FILE *Fvstats_file = nullptr;

  // Run records (ffmpeg_mapping.cpp): per input file, and the codecs the run opened, so that
  // after a failure every codec still open can be closed.
  std::vector<TAVInputFile> Ffile_table;
  TCodecList<TAVOutputStream> FEncoderList;
  TCodecList<TAVInputStream> FDecoderList;
  // Per distinct output: its header was written (a trailer follows only then), and its
  // trailer was written.
  std::vector<bool> Foutput_started;
  std::vector<bool> Foutput_finished;
  // Per distinct output: a packet reached the muxer. A stop before that leaves no file, since
  // a header without media is no playable file.
  std::vector<bool> Foutput_written;
  // Per output file: device and inode of the file made under its name ({0, 0}: none made).
  // A finished run checks that the file is still there, and cleaning up removes only it.
  std::vector<std::pair<uint64_t, uint64_t>> Foutput_identity;
  // Per output file: the ".part" it is written as (null for what is no regular file of ours:
  // devices, pipes, other protocols).
  std::vector<std::unique_ptr<TOutputFile>> Foutput_part;
  // Per output file: its journal, when it is written to be continued (null: written straight).
  std::vector<std::unique_ptr<TOutputJournal>> Foutput_journal;
  std::string FResumeKey;
  int64_t FResumedAt_us = -1;
  // Per output file, after closing: where it is (see OutputFileNow).
  std::vector<std::string> Foutput_now;
  // A failed run removes the outputs whose trailer was not written, not only empty ones.
  bool FDeletePartialOutputs = false;
  TOutputFileRules FNextOutputRules;
  std::vector<TOutputFileRules> Foutput_rules; // per output file

  // Run counters beside the public ones.
  int64_t Ftimer_start = 0;
  int64_t Fextra_size = 0;
  bool FShowDupOrDrop = false;
  // Pictures counted by PreprocessVideoFrame in this run's files; the hooks' frame number.
  int FHookFrameNumber = 0;

  // Loop state.
  std::vector<bool> Fno_packet;
  int Fno_packet_count = 0;
  int64_t Flast_report_time = 0;
  PacketPtr FPacket;    // the one packet in flight
  PacketPtr FOutPacket; // packets built for writing
  std::array<int, 52> Fqp_histogram{};
  std::vector<uint8_t> Fsubtitle_out; // encoded subtitle, allocated on first use
};
