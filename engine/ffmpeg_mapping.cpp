/*
 * Prepares a transcoding run from input and output format contexts that are already open. It
 * builds flat tables of input and output streams, picks each output stream's source, and sets up
 * either stream copy or encoding; encoding can include a video filter graph. It then opens codecs,
 * resets input timestamps, copies metadata and chapters, writes the muxer headers and logs the
 * mapping. PrepareTranscode runs these steps in a fixed order, and later steps find input streams
 * through Ffile_table[file].ist_index plus the stream index, or through each output stream's
 * source_index. In join mode, output entries after the first share the first entry's streams and
 * skip their codec, header and bitstream setup. ReopenEncoders, CloseEncoders, CloseDecoders and
 * FreeRunTables replace or release what the run opened.
 */
#include "ffmpeg_transcoder.h"
#include "ff_compat.h"

#include "display_turn.h"
#include "ff_logger.h"
#include "ffmpeg_loader.h"
#include "metadata_rules.h"
#include "unicode_protocol.h"
#include "video_rules.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libavutil/time.h>
}

namespace {

// Every setup failure in this file leaves through here as an FFmpegException, so callers need no
// return value after a call.
[[noreturn]] void Raise(const std::string &AMessage) {
  throw FFmpegException(AMessage);
}

// Turns a media type into the readable name used in error and mapping messages.
std::string TypeName(AVMediaType AType) {
  return StreamTypeName(static_cast<int>(AType));
}

// The stream is encoded by libx264.
bool IsX264(const TAVOutputStream *AOst) {
  // The setup's chosen encoder wins; otherwise the default encoder for the context's codec id is
  // looked up, and a null result counts as not libx264.
  const AVCodec *codec = AOst->setup->encoder != nullptr
                             ? AOst->setup->encoder
                             : avcodec_find_encoder(AOst->enc()->codec_id);
  return codec != nullptr && std::strcmp(codec->name, "libx264") == 0;
}

// Scans every program with the given id, so two programs that share an id are both searched; false
// when the file has no programs.
bool InProgram(const AVFormatContext *AInput, int AStream, int AProgramID) {
  for (unsigned p = 0; p < AInput->nb_programs; ++p) {
    const AVProgram *program = AInput->programs[p];
    if (program->id != AProgramID)
      continue;
    for (unsigned k = 0; k < program->nb_stream_indexes; ++k)
      if (static_cast<int>(program->stream_index[k]) == AStream)
        return true;
  }
  return false;
}

// The stream the library ranks best of its input and type stands in for "probed from the most
// frames", which today's libraries keep to themselves.
bool LibraryBest(AVFormatContext *AInput, const TAVInputStream *AIst) {
  // Asks for the best stream of this stream's type with no wanted or related stream and no decoder
  // returned, and compares its index with this stream's own.
  return av_find_best_stream(AInput, AIst->st->codecpar->codec_type, -1, -1, nullptr, 0) ==
         AIst->index;
}

// Reads the whole file into a buffer the encoder owns. 0, or a negative errno-style code.
int ReadStatsFile(const std::string &AName, char **AText) {
  // A failed open maps errno into the library's negative error form; the file is then read in 64
  // KiB chunks.
  FILE *f = std::fopen(AName.c_str(), "rb");
  if (f == nullptr)
    return AVERROR(errno);
  std::string data;
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0)
    data.append(chunk, n);
  // The error flag is taken before fclose, since the stream's state is gone once it is closed.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed)
    return AVERROR(EIO);
  *AText = static_cast<char *>(av_malloc(data.size() + 1));
  if (*AText == nullptr)
    return AVERROR(ENOMEM);
  std::memcpy(*AText, data.data(), data.size());
  (*AText)[data.size()] = '\0';
  return 0;
}

} // namespace

// Each step reads what the earlier ones set: mapping needs the input tables and the checked maps,
// opening needs the codec setup, and the headers need the parameters the opened encoders copy to
// their streams. Any step throws on failure, leaving cleanup to FreeRunTables.
void TCustomFFmpeg::PrepareTranscode() {
  GetLogger()->LogFmt(this, llVerbose, "Codec and filter threads: %d", Fthread_count);
  BuildInputTables();
  CheckOutputStreams();
  MapOutputStreams();
  SetupCodecs();
  OpenCodecs();
  ResetInputTimestamps();
  CopyMetadataMaps();
  CopyChapters();
  WriteHeaders();
  LogStreamMapping();
}

// Flattens all inputs' streams into Fist_table. ist_index is the flat index of a file's first
// stream: files with 2 and 3 streams get ist_index 0 and 2, so stream #1.1 sits at flat index 3.
void TCustomFFmpeg::BuildInputTables() {
  Ffile_table.assign(static_cast<size_t>(Fnb_input_files), TAVInputFile());
  int istIndex = 0;
  for (int f = 0; f < Fnb_input_files; ++f) {
    AVFormatContext *ic = Finput_files[f].get();
    Ffile_table[f].ist_index = istIndex;
    Ffile_table[f].nb_streams = static_cast<int>(ic->nb_streams);
    for (unsigned s = 0; s < ic->nb_streams; ++s, ++istIndex) {
      auto ist = std::make_unique<TAVInputStream>();
      ist->file_index = f;
      ist->index = static_cast<int>(s);
      ist->st = ic->streams[s];
      // Decoder contexts are taken over by flat index; streams past the end of
      // Finput_codec_contexts get no decoder.
      if (istIndex < static_cast<int>(Finput_codec_contexts.size()))
        ist->dec = std::move(Finput_codec_contexts[istIndex]);
      // Every stream starts unused; MapOutputStreams clears this only for streams that feed an
      // output.
      ist->discard = 1;
      // With rate emulation each stream records when the run starts reading it.
      if (Frate_emu)
        ist->start = av_gettime_relative();
      Fist_table.push_back(std::move(ist));
    }
  }
}

// Each output must have at least one stream. Explicit maps must number exactly one per output
// stream, counted across all outputs in order, and each map's stream and sync stream must exist.
void TCustomFFmpeg::CheckOutputStreams() {
  int nbOstreams = 0;
  for (int k = 0; k < Fnb_output_files; ++k) {
    AVFormatContext *os = OutputFile(k);
    if (os->nb_streams == 0) {
      // The output's layout is dumped before raising so the log shows what was refused.
      av_dump_format(os, k, os->url, 1);
      Raise(NoStreamMessage(k));
    }
    nbOstreams += static_cast<int>(os->nb_streams);
  }
  // Without explicit maps, sources are chosen automatically in MapOutputStreams.
  if (Fstream_maps.empty())
    return;
  if (static_cast<int>(Fstream_maps.size()) != nbOstreams)
    Raise("Number of stream maps must match number of output streams");
  for (const TAVStreamMap &m : Fstream_maps) {
    if (m.file_index < 0 || m.file_index >= Fnb_input_files || m.stream_index < 0 ||
        m.stream_index >= Ffile_table[m.file_index].nb_streams)
      Raise(Format("Could not find input stream #%d.%d", m.file_index, m.stream_index));
    if (m.sync_file_index < 0 || m.sync_file_index >= Fnb_input_files || m.sync_stream_index < 0 ||
        m.sync_stream_index >= Ffile_table[m.sync_file_index].nb_streams)
      Raise(Format("Could not find sync stream #%d.%d", m.sync_file_index, m.sync_stream_index));
  }
}

std::string TCustomFFmpeg::NoStreamMessage(int AOutput) {
  // An output without streams from inputs without sound: a sound-only output of a silent file
  // (a picture alone makes a stream wherever the format takes pictures).
  bool video = true, audio = true, subtitle = true;
  check_audio_video_sub_inputs(video, audio, false, subtitle);
  // The first input's file name leads the message. Whether the output format has a default video
  // codec decides if a missing picture is named as well. With no inputs, no URL, or sound reported
  // present, the generic message naming the output index is used instead.
  if (!audio && Fnb_input_files > 0 && Finput_files[0]->url != nullptr) {
    const std::string name =
        std::filesystem::path(URLToFileName(Finput_files[0]->url)).filename().string();
    const AVOutputFormat *format = OutputFile(AOutput)->oformat;
    const bool takesPictures = format != nullptr && format->video_codec != AV_CODEC_ID_NONE;
    return name + (video || !takesPictures ? " has no sound to convert"
                                           : " has no sound or picture to convert");
  }
  return Format("Output file #%d does not contain any stream", AOutput);
}

void TCustomFFmpeg::MapOutputStreams() {
  int n = 0;
  for (int k = 0; k < Fnb_output_files; ++k) {
    AVFormatContext *os = OutputFile(k);
    // n advances for skipped attachment streams too, so it stays each stream's position among all
    // output streams, matching the order CheckOutputStreams counted for Fstream_maps.
    for (unsigned i = 0; i < os->nb_streams; ++i, ++n) {
      auto ost = std::make_unique<TAVOutputStream>();
      ost->file_index = k;
      ost->index = static_cast<int>(i);
      ost->st = os->streams[i];
      // A stream without setup data cannot be encoded or copied, so it is reported like an empty
      // output.
      ost->setup = OutputStreamSetup(k, static_cast<int>(i));
      if (ost->setup == nullptr)
        Raise(Format("Output file #%d does not contain any stream", k));
      // A Matroska cover is written with the header; no packet feeds it.
      if (ost->st->codecpar->codec_type == AVMEDIA_TYPE_ATTACHMENT)
        continue;
      TAVInputStream *sync = nullptr;
      TAVInputStream *source = SourceOf(ost.get(), n, sync);
      // Marking the source used also keeps ChooseSourceStream's first pass from giving it to a
      // later output stream.
      source->discard = 0;
      // The flat index into Fist_table that every later step uses to find this stream's input.
      ost->source_index = Ffile_table[source->file_index].ist_index + source->index;
      ost->sync_ist = sync;
      ost->show_fps = 1;
      Fost_table.push_back(std::move(ost));
    }
  }
}

// Picks a source in three ways, in this order of priority: cover art named by the setup, the
// explicit map at AMapIndex, or automatic choice. Only an explicit map may give a sync stream
// different from the source.
TAVInputStream *TCustomFFmpeg::SourceOf(const TAVOutputStream *AOst, int AMapIndex,
                                        TAVInputStream *&ASync) {
  const int k = AOst->file_index;
  const int i = AOst->index;
  AVFormatContext *os = OutputFile(k);
  const AVMediaType type = AOst->setup->codec->codec_type;
  TAVInputStream *source = nullptr;
  if (AOst->setup->cover_file >= 0) {
    source = Fist_table[Ffile_table[AOst->setup->cover_file].ist_index + AOst->setup->cover_stream]
                 .get();
    ASync = source;
  } else if (!Fstream_maps.empty()) {
    const TAVStreamMap &m = Fstream_maps[AMapIndex];
    source = Fist_table[Ffile_table[m.file_index].ist_index + m.stream_index].get();
    ASync = Fist_table[Ffile_table[m.sync_file_index].ist_index + m.sync_stream_index].get();
    const AVMediaType itype = source->st->codecpar->codec_type;
    // Only explicit maps are checked for a type match; the other two ways pick by type or by setup
    // already.
    if (itype != type) {
      av_dump_format(os, k, os->url, 1);
      Raise(Format("Codec type mismatch for mapping #%d.%d (%s) -> #%d.%d (%s)", m.file_index,
                   m.stream_index, TypeName(itype).c_str(), k, i, TypeName(type).c_str()));
    }
  } else {
    source = ChooseSourceStream(type, k);
    if (source == nullptr) {
      av_dump_format(os, k, os->url, 1);
      Raise(Format("Could not find input stream matching output stream #%d.%d (%s)", k, i,
                   TypeName(type).c_str()));
    }
    ASync = source;
  }
  return source;
}

// The first pass considers only streams that no output uses yet, skipping streams the demuxer
// discards entirely, other media types and attached pictures. It also applies the program filter,
// and in join mode it keeps only the input file whose index equals the output entry. The first
// candidate is taken, but the first one the library ranks best replaces it: for candidates A (not
// ranked), B (ranked) and C (ranked), B is chosen.
TAVInputStream *TCustomFFmpeg::ChooseSourceStream(AVMediaType AType, int AEntry) const {
  TAVInputStream *source = nullptr;
  bool bestRanked = false;
  for (const auto &ist : Fist_table) {
    if (ist->discard == 0 || ist->st->discard == AVDISCARD_ALL ||
        ist->st->codecpar->codec_type != AType ||
        (ist->st->disposition & AV_DISPOSITION_ATTACHED_PIC))
      continue;
    if (Fopt_programid != 0 &&
        !InProgram(Finput_files[ist->file_index].get(), ist->index, Fopt_programid))
      continue;
    if (FJoinMode && ist->file_index != AEntry)
      continue;
    const bool ranked = LibraryBest(Finput_files[ist->file_index].get(), ist.get());
    if (source == nullptr || (ranked && !bestRanked)) {
      source = ist.get();
      bestRanked = ranked;
    }
  }
  // The fallback, used only without a program or join filter, accepts streams already used by
  // another output. Because the loop keeps overwriting, the last matching stream in the table
  // wins.
  if (source == nullptr && Fopt_programid == 0 && !FJoinMode)
    for (const auto &ist : Fist_table)
      if (ist->st->codecpar->codec_type == AType && ist->st->discard != AVDISCARD_ALL &&
          !(ist->st->disposition & AV_DISPOSITION_ATTACHED_PIC))
        source = ist.get();
  return source;
}

void TCustomFFmpeg::SetupCodecs() {
  // In join mode the entries share one output's streams: only the first entry sets them up;
  // the others read from their own inputs into them.
  for (auto &ostOwner : Fost_table) {
    TAVOutputStream *ost = ostOwner.get();
    TAVInputStream *ist = Fist_table[ost->source_index].get();
    // Later join entries keep the first entry's stream metadata and copy setup, but their own
    // input still needs its decoding path and filters planned, so encoding setup runs for them.
    if (FJoinMode && ost->file_index > 0) {
      ost->encoding_needed = !ost->setup->stream_copy;
      if (ost->encoding_needed)
        SetupEncoding(ost, ist);
      continue;
    }
    // Tags already set on the output stream are kept; the input only fills in missing ones.
    av_dict_copy(&ost->st->metadata, ist->st->metadata, AV_DICT_DONT_OVERWRITE);
    ost->st->disposition = ist->st->disposition;
    if (ost->setup->stream_copy) {
      SetupStreamCopy(ost, ist);
    } else {
      AVCodecContext *enc = ost->enc();
      // These come from the input before SetupEncoding, which clears bits_per_raw_sample again
      // when the picture is scaled.
      enc->bits_per_raw_sample = ist->st->codecpar->bits_per_raw_sample;
      enc->chroma_sample_location = ist->st->codecpar->chroma_location;
      // An encoded picture is written upright.
      av_dict_set(&ost->st->metadata, "rotate", nullptr, 0);
      SetupEncoding(ost, ist);
    }
  }
}

// Subtitle encoders open their decoder early (OpenEncoder). OpenDecoder returns at once for an
// open context, so the decoder loop does not open it twice.
void TCustomFFmpeg::OpenCodecs() {
  // Encoders (the first entry's in join mode), then decoders.
  for (auto &ost : Fost_table)
    if (ost->encoding_needed && !(FJoinMode && ost->file_index > 0))
      OpenEncoder(ost.get(), false);
  for (auto &ist : Fist_table)
    if (ist->decoding_needed)
      OpenDecoder(ist.get());
}

// The first pts is moved back by the decoder's delay in frames, in AV_TIME_BASE units:
// has_b_frames 2 at 25 fps gives -llrint(2 * 1000000 / 25) = -80000. A stream with an unknown
// frame rate starts at 0.
void TCustomFFmpeg::ResetInputTimestamps() {
  for (auto &ist : Fist_table) {
    const AVRational rate = ist->st->avg_frame_rate;
    const int delay = ist->dec ? ist->dec->has_b_frames : 0;
    ist->pts = rate.num != 0 && rate.den != 0
                   ? -llrint(delay * static_cast<double>(AV_TIME_BASE) / av_q2d(rate))
                   : 0;
    // No next timestamp is known until the first packet arrives.
    ist->next_pts = AV_NOPTS_VALUE;
    ist->is_start = 1;
  }
}

// Both indices are checked, logged and raised before use. Global tags are copied without
// overwriting any already on the output.
void TCustomFFmpeg::CopyMetadataMaps() {
  for (const TAVMetaDataMap &m : Fmeta_data_maps) {
    if (m.out_file < 0 || m.out_file >= Fnb_output_files) {
      const std::string msg = Format("Invalid output file index %d map_meta_data(%d,%d)",
                                     m.out_file, m.out_file, m.in_file);
      Log(llError, msg);
      Raise(msg);
    }
    if (m.in_file < 0 || m.in_file >= Fnb_input_files) {
      const std::string msg = Format("Invalid input file index %d map_meta_data(%d,%d)", m.in_file,
                                     m.out_file, m.in_file);
      Log(llError, msg);
      Raise(msg);
    }
    const AVFormatContext *ic = Finput_files[m.in_file].get();
    AVFormatContext *oc = OutputFile(m.out_file);
    av_dict_copy(&oc->metadata, ic->metadata, AV_DICT_DONT_OVERWRITE);
    // A sound-only input without descriptive global tags has its first mapped audio stream's tags
    // raised to file level.
    if (!HasDescriptiveTags(ic->metadata) && IsSoundOnly(ic))
      CopyAudioStreamTags(m.in_file, m.out_file);
  }
}

// Attached pictures do not count as video; an input with no streams at all counts as sound-only.
bool TCustomFFmpeg::IsSoundOnly(const AVFormatContext *AInput) {
  for (unsigned s = 0; s < AInput->nb_streams; ++s) {
    const AVStream *st = AInput->streams[s];
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
        !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
      return false;
  }
  return true;
}

// Only output streams of AOutputFile fed by audio from AInputFile are considered, and the loop
// stops after the first one.
void TCustomFFmpeg::CopyAudioStreamTags(int AInputFile, int AOutputFile) {
  // Ogg, Opus and Matroska keep a song's tags on its stream: the first converted audio stream
  // of the input speaks for the file.
  for (const auto &ost : Fost_table) {
    const TAVInputStream *ist = Fist_table[ost->source_index].get();
    if (ost->file_index != AOutputFile || ist->file_index != AInputFile ||
        ist->st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
      continue;
    AddStreamTagsToFile(&OutputFile(AOutputFile)->metadata, ist->st->metadata);
    return;
  }
}

void TCustomFFmpeg::WriteHeaders() {
  // The started, finished and written flags are sized to the distinct output contexts, one each,
  // all false.
  const int distinct = static_cast<int>(Foutput_files.size());
  Foutput_started.assign(static_cast<size_t>(distinct), false);
  Foutput_finished.assign(static_cast<size_t>(distinct), false);
  Foutput_written.assign(static_cast<size_t>(distinct), false);
  // Bitstream filters can change a stream's parameters and time base, so they are set up before
  // the muxer reads them in its header. Later join entries share the first entry's filters.
  for (auto &ost : Fost_table)
    if (!(FJoinMode && ost->file_index > 0))
      InitBitstreamFilters(ost.get());
  // An output with a journal flag set starts its journal instead of having its header written
  // here.
  for (int i = 0; i < distinct; ++i)
    if (static_cast<size_t>(i) < Foutput_journal.size() && Foutput_journal[i])
      StartJournal(static_cast<size_t>(i));
    else
      WriteHeader(i);
  LogSessionDescription();
}

// The loop option is added only when the muxer's private class declares one, found through the
// class itself since no muxer object exists yet.
void TCustomFFmpeg::WriteHeader(int AOutput) {
  AVFormatContext *oc = Foutput_files[AOutput].get();
  TDictionary options = MuxerPrivateOptions(oc->oformat);
  if (Floop_output >= 0 && oc->oformat->priv_class != nullptr &&
      av_opt_find(const_cast<const AVClass **>(&oc->oformat->priv_class), "loop", nullptr, 0,
                  AV_OPT_SEARCH_FAKE_OBJ) != nullptr)
    av_dict_set_int(options.Ref(), "loop", Floop_output, 0);
  // Marks that writing has begun before the header call, so a failure inside it is already seen as
  // an output in progress.
  FOutputWriting = true;
  const int ret = avformat_write_header(oc, options.Ref());
  if (ret < 0) {
    av_dump_format(oc, AOutput, oc->url, 1);
    const std::string msg = Format(
        "Could not write header for output file #%d (incorrect codec parameters ?)", AOutput);
    Log(llError, msg);
    Raise(msg);
  }
  // Set only after a successful header; a failed header raises before this line.
  Foutput_started[AOutput] = true;
}

void TCustomFFmpeg::LogSessionDescription() {
  // Only when every output is an RTP stream.
  bool allRtp = !Foutput_files.empty();
  for (const OutputFormatContextPtr &oc : Foutput_files)
    allRtp = allRtp && std::strcmp(oc->oformat->name, "rtp") == 0;
  if (!allRtp)
    return;
  std::vector<AVFormatContext *> list;
  for (const OutputFormatContextPtr &oc : Foutput_files)
    list.push_back(oc.get());
  char sdp[2048];
  // The description is built into a fixed 2048-byte buffer. On failure nothing is logged, and
  // trailing CR and LF are trimmed so the log line ends cleanly.
  if (av_sdp_create(list.data(), static_cast<int>(list.size()), sdp, sizeof(sdp)) >= 0) {
    std::string text = sdp;
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
      text.pop_back();
    Log(llInfo, "SDP:\r\n" + text);
  }
}

void TCustomFFmpeg::SetupStreamCopy(TAVOutputStream *AOst, TAVInputStream *AIst) {
  const AVCodecParameters *ipar = AIst->st->codecpar;
  // Extradata plus the library's padding must still fit an int.
  if (static_cast<int64_t>(ipar->extradata_size) + AV_INPUT_BUFFER_PADDING_SIZE > INT_MAX)
    Raise("icodec.extradata_size is invalid (too large)");
  const AVMediaType type = ipar->codec_type;
  switch (type) {
  case AVMEDIA_TYPE_VIDEO:
    // Cover art is no picture of the film: the hooks never see it.
    if (AOst->setup->cover_file >= 0)
      break;
    // Hooks and volume work on decoded frames, which stream copy never produces, so any of them
    // set on a copied stream is refused.
    if (OnCustomHook)
      Raise("-vcodec copy and CustomHook are incompatible (frames are not decoded)");
    if (FFirstHook != nullptr)
      Raise("-vcodec copy and -vhook are incompatible (frames are not decoded)");
    if (PostHooks() != 0)
      Raise("-vcodec copy and PostHooks are incompatible (frames are not decoded)");
    break;
  case AVMEDIA_TYPE_AUDIO:
    // Any volume other than 256 is refused for a copied audio stream.
    if (Faudio_volume != 256)
      Raise("-acodec copy and -vol are incompatible (frames are not decoded)");
    break;
  case AVMEDIA_TYPE_SUBTITLE:
    break;
  default:
    Raise("invalid codec_type of output stream");
  }

  AVCodecContext *settings = AOst->enc();
  AVCodecParameters *par = AOst->st->codecpar;
  // The tag and aspect the caller put on the stream's codec context are read before the copy, so
  // they can override the input's values.
  const uint32_t tag = settings->codec_tag;
  const AVRational sar = settings->sample_aspect_ratio;
  // The copy replaces every parameter of the output stream with the input's.
  if (avcodec_parameters_copy(par, ipar) < 0)
    Raise("av_mallocz fail");
  if (tag != 0) {
    par->codec_tag = tag;
  } else {
    const AVCodecTag *const *table = OutputFile(AOst->file_index)->oformat->codec_tag;
    unsigned codecTag = 0;
    // The input's tag is kept when the muxer has no tag table, when the table maps that tag back
    // to the same codec, or when the table lists no tag for the codec. Otherwise 0 lets the muxer
    // choose its own tag.
    const bool keep = table == nullptr ||
                      av_codec_get_id(table, ipar->codec_tag) == ipar->codec_id ||
                      av_codec_get_tag2(table, ipar->codec_id, &codecTag) == 0;
    par->codec_tag = keep ? ipar->codec_tag : 0;
  }
  // Copied packets keep the input's timing, so the stream takes the input's time base and frame
  // rates.
  AOst->st->time_base = AIst->st->time_base;
  AOst->st->avg_frame_rate = AIst->st->avg_frame_rate;
  AOst->st->r_frame_rate = AIst->st->r_frame_rate;
  if (type == AVMEDIA_TYPE_VIDEO) {
    // The display turn goes with the stored picture, for the formats that keep it.
    size_t size = 0;
    if (const uint8_t *matrix = StreamSideData(AIst->st, AV_PKT_DATA_DISPLAYMATRIX, &size)) {
      // The side data is copied byte for byte; a failed allocation is raised as bad_alloc.
      uint8_t *copy = NewStreamSideData(AOst->st, AV_PKT_DATA_DISPLAYMATRIX, size);
      if (copy == nullptr)
        throw std::bad_alloc();
      std::memcpy(copy, matrix, size);
    }
    // An aspect set on the codec context wins, and it goes into both the parameters and the
    // stream.
    if (sar.num != 0) {
      par->sample_aspect_ratio = sar;
      AOst->st->sample_aspect_ratio = sar;
    } else {
      // The muxer refuses a stream whose two aspect records disagree.
      AOst->st->sample_aspect_ratio = par->sample_aspect_ratio;
    }
  } else if (type == AVMEDIA_TYPE_AUDIO) {
    // The block alignment is cleared for AC-3 and for MP3 that reports 1.
    if ((par->codec_id == AV_CODEC_ID_MP3 && par->block_align == 1) ||
        par->codec_id == AV_CODEC_ID_AC3)
      par->block_align = 0;
  }
  // A copied stream opens no encoder, and its source's decoding_needed is left as it is.
  AOst->encoding_needed = false;
}

void TCustomFFmpeg::SetupEncoding(TAVOutputStream *AOst, TAVInputStream *AIst) {
  AVCodecContext *enc = AOst->enc();
  const AVCodecParameters *ipar = AIst->st->codecpar;
  switch (enc->codec_type) {
  case AVMEDIA_TYPE_VIDEO: {
    if (enc->pix_fmt == AV_PIX_FMT_NONE)
      Raise("Video pixel format is unknown, stream cannot be encoded");
    PlanVideoPath(AOst, AIst);
    const auto inputFormat = static_cast<AVPixelFormat>(ipar->format);
    // Cropping is on when the four bands do not sum to zero.
    AOst->video_crop = Fframe_topBand + Fframe_bottomBand + Fframe_leftBand + Fframe_rightBand != 0;
    // Crop bands and sizes are those of the upright picture.
    const int uprightWidth = AOst->swap_sides ? ipar->height : ipar->width;
    const int uprightHeight = AOst->swap_sides ? ipar->width : ipar->height;
    const int croppedWidth = uprightWidth - Fframe_leftBand - Fframe_rightBand;
    const int croppedHeight = uprightHeight - Fframe_topBand - Fframe_bottomBand;
    AOst->video_resample =
        croppedWidth != enc->width || croppedHeight != enc->height || inputFormat != enc->pix_fmt;
    if (AOst->video_crop) {
      // The original bands are kept so that later size changes can rescale the working bands from
      // them.
      AOst->topBand = AOst->original_topBand = Fframe_topBand;
      AOst->bottomBand = AOst->original_bottomBand = Fframe_bottomBand;
      AOst->leftBand = AOst->original_leftBand = Fframe_leftBand;
      AOst->rightBand = AOst->original_rightBand = Fframe_rightBand;
    }
    // An input whose pictures could not be probed has no format yet: the scaler is then made
    // for the first decoded picture.
    const bool known = av_pix_fmt_desc_get(inputFormat) != nullptr && croppedWidth > 0 &&
                       croppedHeight > 0 && enc->width > 0 && enc->height > 0;
    // The temporary picture and scaler are made only when the input's geometry is known; otherwise
    // both wait for the first decoded picture.
    if (AOst->video_resample && known) {
      AOst->pict_tmp.reset(av_frame_alloc());
      if (!AOst->pict_tmp)
        Raise("Cannot allocate temp picture, check pix fmt");
      AOst->pict_tmp->format = enc->pix_fmt;
      AOst->pict_tmp->width = enc->width;
      AOst->pict_tmp->height = enc->height;
      if (av_frame_get_buffer(AOst->pict_tmp.get(), 0) < 0)
        Raise("Cannot allocate temp picture, check pix fmt");
      // The scaler flags are refreshed from the options object when there is one.
      Fsws_flags = FOptions ? FOptions->SwsFlags() : Fsws_flags;
      if (VideoScaler(AOst, croppedWidth, croppedHeight, inputFormat) == nullptr)
        Raise("Cannot get resampling context");
      // A scaled picture no longer has the input's raw sample depth.
      enc->bits_per_raw_sample = 0;
    }
    // Crop bands follow a later change of the picture size in proportion to this one.
    if (known) {
      AOst->original_height = ipar->height;
      AOst->original_width = ipar->width;
    }
    // The size and format the scaler was built for; a decoded picture that differs from them marks
    // a change.
    AOst->resample_height = croppedHeight;
    AOst->resample_width = croppedWidth;
    AOst->resample_pix_fmt = inputFormat;
    AOst->encoding_needed = true;
    AIst->decoding_needed = true;
    // Cleared so that a filter failure below reports only this graph's message.
    FLastErrMsg.clear();
    // Turning, colour conversion and full-range input need the filter graph, which needs the
    // input's geometry; pictures that could not be probed go on as they come.
    if (!known) {
      AOst->pre_filters.clear();
      AOst->colour_filters.clear();
      AOst->swap_sides = AOst->range_to_limited = false;
    }
    if (!known)
      AOst->setup->box = TFrameBox();
    // The graph is built when filters are enabled globally or when any plan needs one; its failure
    // text goes into the raised message.
    if ((FEnableFilter || !AOst->pre_filters.empty() || !AOst->colour_filters.empty() ||
         AOst->range_to_limited || AOst->setup->box.Boxed) &&
        ConfigureFilters(AIst, AOst) != 0)
      Raise(FLastErrMsg.empty() ? std::string("Error opening filters!")
                                : "Error opening filters: " + FLastErrMsg);
    break;
  }
  case AVMEDIA_TYPE_AUDIO:
    AOst->audio_resample = enc->sample_rate != ipar->sample_rate || Faudio_sync_method > 1;
    AOst->encoding_needed = true;
    AIst->decoding_needed = true;
    break;
  case AVMEDIA_TYPE_SUBTITLE:
    AOst->encoding_needed = true;
    AIst->decoding_needed = true;
    break;
  default:
    Raise("invalid codec_type of output stream");
  }

  if (enc->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2)) {
    // Each stream's log file number is its position in Fost_table. With the default prefix, the
    // third output stream writes "ffmpeg2pass-2.log". Names longer than 1023 characters are cut.
    const int number =
        static_cast<int>(Fost_table.size()) > 0
            ? static_cast<int>(std::find_if(Fost_table.begin(), Fost_table.end(),
                                            [AOst](const auto &o) { return o.get() == AOst; }) -
                               Fost_table.begin())
            : 0;
    std::string name =
        (Fpass_logfilename_prefix.empty() ? std::string("ffmpeg2pass") : Fpass_logfilename_prefix) +
        "-" + std::to_string(number) + ".log";
    if (name.size() > 1023)
      name.resize(1023);
    AOst->pass_log_name = name;
    // In pass 1 the statistics file is opened for writing unless libx264 keeps it or a file is
    // already open.
    if (enc->flags & AV_CODEC_FLAG_PASS1) {
      // libx264 writes its statistics file itself (OpenEncoder names it).
      if (!IsX264(AOst) && AOst->logfile == nullptr &&
          (AOst->logfile = std::fopen(name.c_str(), "wb")) == nullptr)
        Raise(Format("Cannot write log file %s for pass-1 encoding", name.c_str()));
    } else if (enc->stats_in == nullptr) {
      const int ret = ReadStatsFile(name, &enc->stats_in);
      if (ret == AVERROR(ENOMEM))
        Raise(Format("Could not allocate file buffer: Error reading log file \"%s\" for pass-2 "
                     "encoding",
                     name.c_str()));
      if (ret < 0)
        Raise(Format("Cannot read file: Error reading log file \"%s\" for pass-2 encoding",
                     name.c_str()));
    }
  }
}

void TCustomFFmpeg::PlanVideoPath(TAVOutputStream *AOst, TAVInputStream *AIst) {
  AVCodecContext *enc = AOst->enc();
  const AVCodecParameters *ipar = AIst->st->codecpar;
  // Turn filters come from the input stream's display turn; the sides swap only when there are
  // turn filters and the turn exchanges width and height.
  const TDisplayTurn turn = DisplayTurnOf(AIst->st);
  AOst->pre_filters = DisplayTurnFilters(turn);
  AOst->swap_sides = !AOst->pre_filters.empty() && turn.SwapsSides();
  if (!AOst->pre_filters.empty())
    GetLogger()->LogFmt(this, llInfo, "Input stream #%d.%d is %s: it is turned upright",
                        AIst->file_index, AIst->index, DisplayTurnText(turn).c_str());
  // Colour filters, the range choice and the colour tags are planned from the input parameters and
  // the encoder's format and size.
  const TColourPlan colour = PlanColour(ipar, enc->pix_fmt, enc->width, enc->height);
  AOst->colour_filters = colour.Filters;
  AOst->range_to_limited = colour.RangeToLimited;
  // The tags say what the encoded pixels are.
  if (colour.Range != AVCOL_RANGE_UNSPECIFIED)
    enc->color_range = colour.Range;
  if (colour.Matrix != AVCOL_SPC_UNSPECIFIED)
    enc->colorspace = colour.Matrix;
  if (colour.Primaries != AVCOL_PRI_UNSPECIFIED)
    enc->color_primaries = colour.Primaries;
  if (colour.Transfer != AVCOL_TRC_UNSPECIFIED)
    enc->color_trc = colour.Transfer;
  if (!colour.Description.empty())
    GetLogger()->LogFmt(this, llInfo, "Input stream #%d.%d: %s", AIst->file_index, AIst->index,
                        colour.Description.c_str());
  // Encoders set for interlaced coding take fields as they are, so no deinterlacing is planned for
  // them.
  if (enc->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME))
    return;
  // A progressive output of fields would show combs on every movement.
  AIst->feeds_progressive = true;
  // Fields are deinterlaced automatically only when deinterlacing was not asked for already and
  // the input's field order is interlaced; the notice is logged once.
  if (!Fdo_deinterlace && !AIst->auto_deinterlace && IsInterlacedFieldOrder(ipar->field_order)) {
    AIst->auto_deinterlace = true;
    GetLogger()->LogFmt(this, llInfo, "Input stream #%d.%d is interlaced: it is deinterlaced",
                        AIst->file_index, AIst->index);
  }
}

// Builds the graph for the input's probed size and format.
int TCustomFFmpeg::ConfigureFilters(TAVInputStream *AIst, TAVOutputStream *AOst) {
  const AVCodecParameters *ipar = AIst->st->codecpar;
  return ConfigureFilters(AIst, AOst, ipar->width, ipar->height, ipar->format);
}

// Chains buffer source, turn filters, colour filters (unless they run after scaling), crop, scale
// with any range conversion, format plus colour filters (if after scaling), pad, then either the
// user graph or setsar, into a buffersink limited to the encoder's pixel format. Returns 0 or -1,
// leaving text in FLastErrMsg where one is known. On success the graph replaces the input stream's
// earlier one, and the size and format it was built for are recorded.
int TCustomFFmpeg::ConfigureFilters(TAVInputStream *AIst, TAVOutputStream *AOst, int AWidth,
                                    int AHeight, int AFormat) {
  AVCodecContext *enc = AOst->enc();
  const AVCodecParameters *ipar = AIst->st->codecpar;
  // The smart pointer frees the graph and every filter in it on each early return.
  FilterGraphPtr graph(avfilter_graph_alloc());
  if (!graph)
    return -1;
  // The filters use as many threads as the codecs.
  graph->nb_threads = std::max(1, Fthread_count);
  // An unknown input aspect is passed as 0/1.
  const AVRational sar =
      ipar->sample_aspect_ratio.num != 0 ? ipar->sample_aspect_ratio : AVRational{0, 1};
  // The time base of 1/AV_TIME_BASE means frames enter the graph with microsecond timestamps.
  const std::string args = Format("video_size=%dx%d:pix_fmt=%d:time_base=1/%d:pixel_aspect=%d/%d",
                                  AWidth, AHeight, AFormat, AV_TIME_BASE, sar.num, sar.den);
  AVFilterContext *source = nullptr;
  AVFilterContext *sink = nullptr;
  if (avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), "src", args.c_str(),
                                   nullptr, graph.get()) < 0)
    return -1;
  if (avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "ffmpeg_output",
                                   nullptr, nullptr, graph.get()) < 0)
    return -1;
  const AVPixelFormat formats[] = {enc->pix_fmt, AV_PIX_FMT_NONE};
  // Without a known encoder format the sink could not be limited, so the graph is refused.
  if (enc->pix_fmt == AV_PIX_FMT_NONE ||
      av_opt_set_int_list(sink, "pix_fmts", formats, AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN) < 0)
    return -1;
  const unsigned swsFlags = Fsws_flags;
  AVFilterContext *last = source;
  // One more filter after the last; false when it cannot be made.
  int count = 0;
  const auto append = [&](const std::string &AName, const std::string &AArgs) {
    AVFilterContext *f = nullptr;
    // A counter shared by all appends keeps instance names unique: a second appended filter named
    // "format" would be "format1".
    const std::string instance = AName + std::to_string(count++);
    if (avfilter_graph_create_filter(&f, avfilter_get_by_name(AName.c_str()), instance.c_str(),
                                     AArgs.empty() ? nullptr : AArgs.c_str(), nullptr,
                                     graph.get()) < 0 ||
        avfilter_link(last, 0, f, 0) < 0) {
      FLastErrMsg = "cannot make filter " + AName + (AArgs.empty() ? "" : "=" + AArgs);
      return false;
    }
    last = f;
    return true;
  };
  for (const auto &[name, filterArgs] : AOst->pre_filters)
    if (!append(name, filterArgs))
      return -1;
  // The same upright and crop sizes as in SetupEncoding, but from the sizes passed in and the
  // current bands, so a rebuilt graph follows a size change.
  const int uprightWidth = AOst->swap_sides ? AHeight : AWidth;
  const int uprightHeight = AOst->swap_sides ? AWidth : AHeight;
  const int croppedWidth = uprightWidth - AOst->leftBand - AOst->rightBand;
  const int croppedHeight = uprightHeight - AOst->topBand - AOst->bottomBand;
  // A fixed frame of another shape: the picture is scaled to its box and centred between bars.
  const TFrameBox &box = AOst->setup->box;
  // A boxed picture is scaled to the box and padded to the encoder's size later; otherwise it is
  // scaled straight to the encoder's size.
  const int scaledWidth = box.Boxed ? box.Width : enc->width;
  const int scaledHeight = box.Boxed ? box.Height : enc->height;
  // Colour conversion works on every pixel in floating point: on a picture made smaller it
  // runs after the scaler, which keeps the input's bit depth for it.
  const char *inputFormat = av_get_pix_fmt_name(static_cast<AVPixelFormat>(AFormat));
  // Colour runs after scaling only when the scaled area is smaller and no range conversion is
  // needed. For 3840x2160 into 1280x720, 921600 < 8294400, so it runs after. The products are
  // formed in 64 bits so large frames cannot overflow.
  const bool colourAfterScale = !AOst->colour_filters.empty() && inputFormat != nullptr &&
                                !AOst->range_to_limited &&
                                static_cast<int64_t>(scaledWidth) * scaledHeight <
                                    static_cast<int64_t>(croppedWidth) * croppedHeight;
  if (!colourAfterScale)
    for (const auto &[name, filterArgs] : AOst->colour_filters)
      if (!append(name, filterArgs))
        return -1;
  if (AOst->video_crop) {
    // Crops to the cropped input size; the scaler below makes the encoder's size.
    AVFilterContext *crop = nullptr;
    const std::string cropArgs =
        Format("w=%d:h=%d:x=%d:y=%d", croppedWidth, croppedHeight, AOst->leftBand, AOst->topBand);
    if (avfilter_graph_create_filter(&crop, avfilter_get_by_name("crop"), "crop", cropArgs.c_str(),
                                     nullptr, graph.get()) < 0 ||
        avfilter_link(last, 0, crop, 0) < 0)
      return -1;
    last = crop;
  }
  // The scaler is added when the size changes or when full range must become limited range, which
  // it converts.
  if (scaledWidth != croppedWidth || scaledHeight != croppedHeight || AOst->range_to_limited) {
    AVFilterContext *scale = nullptr;
    const std::string scaleArgs = Format("%d:%d:flags=%u:threads=%d", scaledWidth, scaledHeight,
                                         swsFlags, std::max(1, Fthread_count)) +
                                  (AOst->range_to_limited ? ":in_range=pc:out_range=tv" : "");
    if (avfilter_graph_create_filter(&scale, avfilter_get_by_name("scale"), "scale",
                                     scaleArgs.c_str(), nullptr, graph.get()) < 0 ||
        avfilter_link(last, 0, scale, 0) < 0)
      return -1;
    last = scale;
  }
  if (colourAfterScale) {
    // Pins the input's pixel format after the scaler, so the colour filters see the input's bit
    // depth.
    if (!append("format", inputFormat))
      return -1;
    for (const auto &[name, filterArgs] : AOst->colour_filters)
      if (!append(name, filterArgs))
        return -1;
  }
  // The box is padded to the encoder's size with black, placing the picture at the box offset.
  if (box.Boxed &&
      !append("pad", Format("%d:%d:%d:%d:black", enc->width, enc->height, box.X, box.Y)))
    return -1;
  // These options apply to scalers the graph inserts on its own during configuration; the previous
  // string is freed first.
  av_freep(&graph->scale_sws_opts);
  graph->scale_sws_opts =
      av_strdup(Format("flags=0x%X:threads=%d", swsFlags, std::max(1, Fthread_count)).c_str());

  // The user's filter text is linked between the last built filter, labelled "in", and the sink,
  // labelled "out".
  if (!Fvfilters.empty()) {
    FilterInOutPtr outputs(avfilter_inout_alloc());
    FilterInOutPtr inputs(avfilter_inout_alloc());
    if (!outputs || !inputs)
      return -1;
    outputs->name = av_strdup("in");
    outputs->filter_ctx = last;
    outputs->pad_idx = 0;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink;
    inputs->pad_idx = 0;
    // Ownership passes to the parse, which may change or consume the lists.
    AVFilterInOut *in = inputs.release();
    AVFilterInOut *out = outputs.release();
    const int ret = avfilter_graph_parse_ptr(graph.get(), Fvfilters.c_str(), &in, &out, nullptr);
    // What the parse left unlinked.
    inputs.reset(in);
    outputs.reset(out);
    if (ret < 0) {
      FLastErrMsg = FormatLibraryError(Fvfilters, ret);
      return -1;
    }
  } else {
    // The aspect rules' sample aspect, whatever the filters made of it.
    const AVRational sar = enc->sample_aspect_ratio;
    if (sar.num > 0 && sar.den > 0 && !append("setsar", Format("%d/%d", sar.num, sar.den)))
      return -1;
    if (avfilter_link(last, 0, sink, 0) < 0)
      return -1;
  }
  // Configuration negotiates formats and sizes across the whole chain; its error names the user's
  // filter text when there is one.
  if (const int ret = avfilter_graph_config(graph.get(), nullptr); ret < 0) {
    FLastErrMsg = FormatLibraryError(Fvfilters.empty() ? "filter graph" : Fvfilters, ret);
    return -1;
  }
  // An encoder not yet open takes the size the graph produces; an open one keeps its size.
  if (!avcodec_is_open(enc)) {
    enc->width = av_buffersink_get_w(sink);
    enc->height = av_buffersink_get_h(sink);
  }
  AIst->filter_graph = std::move(graph);
  AIst->filter_ost = AOst;
  AIst->filter_width = AWidth;
  AIst->filter_height = AHeight;
  AIst->filter_format = AFormat;
  AIst->input_video_filter = source;
  AIst->out_video_filter = sink;
  // The frame that carries filtered output is allocated only once per input stream.
  if (!AIst->filter_frame)
    AIst->filter_frame.reset(av_frame_alloc());
  return AIst->filter_frame ? 0 : -1;
}

void TCustomFFmpeg::OpenEncoder(TAVOutputStream *AOst, bool AReopen) {
  AVCodecContext *enc = AOst->enc();
  const AVMediaType type = enc->codec_type;
  // On reopen the codec id comes from the one AOst->codec_id holds.
  const AVCodecID id = AReopen ? AOst->codec_id : enc->codec_id;
  const AVCodec *codec = AOst->setup->encoder ? AOst->setup->encoder : avcodec_find_encoder(id);
  // AMR-NB is handled apart from the library's own encoders.
  if (AOst->setup->use_amrnb) {
    OpenAMRNBEncoder(AOst, AReopen);
    return;
  }
  if (codec == nullptr) {
    const std::string msg =
        AReopen
            ? Format("Unsupported codec for output stream #%d.%d (%s)", AOst->file_index,
                     AOst->index, TypeName(type).c_str())
            : Format("Encoder (codec id %d) not found for output stream #%d.%d (%s)",
                     static_cast<int>(id), AOst->file_index, AOst->index, TypeName(type).c_str());
    Log(llError, msg);
    Raise(msg);
  }
  TAVInputStream *ist = Fist_table[AOst->source_index].get();
  // The decoder is opened early here; its header gets a zeroed extra byte so the copy stays
  // terminated.
  if (type == AVMEDIA_TYPE_SUBTITLE && enc->subtitle_header == nullptr) {
    // Text subtitle encoders start from the decoder's style header, made when it opens.
    OpenDecoder(ist);
    if (ist->dec && ist->dec->subtitle_header_size > 0) {
      enc->subtitle_header = static_cast<uint8_t *>(av_mallocz(ist->dec->subtitle_header_size + 1));
      if (enc->subtitle_header == nullptr)
        throw std::bad_alloc();
      std::memcpy(enc->subtitle_header, ist->dec->subtitle_header, ist->dec->subtitle_header_size);
      enc->subtitle_header_size = ist->dec->subtitle_header_size;
    }
  }
  TDictionary options = FOptions ? FOptions->CodecPrivateOptions(type) : TDictionary();
  // libx264 keeps its own two-pass statistics and reads no statistics text: it is given the
  // pass's file by name.
  if (std::strcmp(codec->name, "libx264") == 0 && !AOst->pass_log_name.empty() &&
      (enc->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2)))
    av_dict_set(options.Ref(), "stats", AOst->pass_log_name.c_str(), 0);
  // An MP3 frame may keep its data in the frames before it: where a continued conversion
  // joins an earlier run's, those are the earlier run's, so the continuing encoder keeps none.
  if (std::strcmp(codec->name, "libmp3lame") == 0 && ContinuesEarlierRun(AOst->file_index))
    av_dict_set(options.Ref(), "reservoir", "0", 0);
  // The task's share; an encoder without threads of its own is given one by the library.
  // libx264's frame threads wait on each other's rows, so with more than one core it keeps them
  // busy only with half as many threads again (its own rule when left to choose).
  enc->thread_count = Fthread_count > 1 && std::strcmp(codec->name, "libx264") == 0
                          ? Fthread_count + Fthread_count / 2
                          : Fthread_count;
  int ret;
  {
    // The open runs under the library lock; in join mode the id is also recorded for later
    // reopens.
    TLibraryLockGuard lock;
    if (FJoinMode)
      AOst->codec_id = id;
    enc->codec_id = id;
    ret = avcodec_open2(enc, codec, options.Ref());
  }
  if (ret < 0) {
    const std::string msg =
        AReopen ? Format("Error while opening codec for output stream #%d.%d (%s) - maybe "
                         "incorrect parameters such as bit_rate, rate, width or height",
                         AOst->file_index, AOst->index, TypeName(type).c_str())
                : Format("Error while opening encoder for output stream #%d.%d (%s) - maybe "
                         "incorrect parameters such as bit_rate, rate, width or height. Please "
                         "check error log message to find out more detail information.",
                         AOst->file_index, AOst->index, TypeName(type).c_str());
    Log(llError, msg);
    Raise(msg);
  }
  // Recorded so FreeRunTables can close the encoder if the run fails.
  FEncoderList.push_back(AOst);
  if (!AReopen && !AOst->setup->substituted_name.empty())
    GetLogger()->LogFmt(this, llInfo,
                        "Encoder %s is not in this build: native %s encodes in its place",
                        AOst->setup->substituted_name.c_str(), codec->name);
  // Entries still in the options after opening are those the codec did not take, and each is
  // logged.
  for (const AVDictionaryEntry *e = nullptr;
       (e = av_dict_get(options.get(), "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr;)
    GetLogger()->LogFmt(this, llVerbose, "Codec option %s is not used by %s", e->key, codec->name);
  // A reopened encoder keeps the stream parameters the header already used.
  if (AReopen)
    return;
  // The total extradata size of all opened encoders is summed here.
  Fextra_size += enc->extradata_size;
  if (avcodec_parameters_from_context(AOst->st->codecpar, enc) < 0)
    throw std::bad_alloc();
  // What the encoder tells the muxer beyond the parameters, such as its buffer size.
  for (int i = 0; i < enc->nb_coded_side_data; ++i) {
    const AVPacketSideData &sd = enc->coded_side_data[i];
    uint8_t *data = NewStreamSideData(AOst->st, sd.type, sd.size);
    if (data == nullptr)
      throw std::bad_alloc();
    std::memcpy(data, sd.data, sd.size);
  }
  // Time base, frame rate and aspect are read after opening, since they are taken from the context
  // as the encoder left it.
  AOst->st->time_base = enc->time_base;
  if (type == AVMEDIA_TYPE_VIDEO) {
    AOst->st->avg_frame_rate = enc->framerate;
    AOst->st->sample_aspect_ratio = enc->sample_aspect_ratio;
  }
}

// Opens the opencore-amr encoder under the library lock and takes its frame size and the bit rate
// of its mode. The encoder is kept in the setup and recorded for closing. Only a first open logs
// the substitution and writes the stream parameters.
void TCustomFFmpeg::OpenAMRNBEncoder(TAVOutputStream *AOst, bool AReopen) {
  AVCodecContext *enc = AOst->enc();
  auto encoder = std::make_unique<TAMRNBEncoder>();
  int ret;
  {
    TLibraryLockGuard lock;
    if (FJoinMode)
      AOst->codec_id = AV_CODEC_ID_AMR_NB;
    enc->codec_id = AV_CODEC_ID_AMR_NB;
    // A negative result from Open is raised with the same messages as a failed library encoder.
    ret = encoder->Open(enc);
  }
  if (ret < 0) {
    const std::string msg =
        AReopen ? Format("Error while opening codec for output stream #%d.%d (%s) - maybe "
                         "incorrect parameters such as bit_rate, rate, width or height",
                         AOst->file_index, AOst->index, TypeName(AVMEDIA_TYPE_AUDIO).c_str())
                : Format("Error while opening encoder for output stream #%d.%d (%s) - maybe "
                         "incorrect parameters such as bit_rate, rate, width or height. Please "
                         "check error log message to find out more detail information.",
                         AOst->file_index, AOst->index, TypeName(AVMEDIA_TYPE_AUDIO).c_str());
    Log(llError, msg);
    Raise(msg);
  }
  enc->frame_size = TAMRNBEncoder::FrameSize;
  enc->bit_rate = TAMRNBEncoder::BitRateOf(encoder->Mode());
  AOst->setup->amrnb = std::move(encoder);
  FEncoderList.push_back(AOst);
  if (AReopen)
    return;
  GetLogger()->LogFmt(this, llInfo,
                      "Encoder %s is not in this build: the opencore-amr library encodes in its "
                      "place (%d bit/s)",
                      AOst->setup->substituted_name.c_str(), static_cast<int>(enc->bit_rate));
  if (avcodec_parameters_from_context(AOst->st->codecpar, enc) < 0)
    throw std::bad_alloc();
  AOst->st->time_base = enc->time_base;
}

void TCustomFFmpeg::OpenDecoder(TAVInputStream *AIst) {
  // Streams without a decoder context, or with one already open, are left alone, so repeated calls
  // do nothing.
  if (!AIst->dec || avcodec_is_open(AIst->dec.get()))
    return;
  AVCodecContext *dec = AIst->dec.get();
  const int index = Ffile_table[AIst->file_index].ist_index + AIst->index;
  // A decoder named for this flat index wins; otherwise the default for the codec id is used, and
  // it is opened without options.
  const AVCodec *named =
      index < static_cast<int>(Finput_codecs.size()) ? Finput_codecs[index] : nullptr;
  const AVCodec *codec = named ? named : avcodec_find_decoder(dec->codec_id);
  const AVMediaType type = AIst->st->codecpar->codec_type;
  if (codec == nullptr) {
    const std::string msg = Format("Decoder (codec id %d) not found for input stream #%d.%d (%s)",
                                   static_cast<int>(dec->codec_id), AIst->file_index, AIst->index,
                                   TypeName(type).c_str());
    Log(llError, msg);
    Raise(msg);
  }
  dec->thread_count = Fthread_count;
  int ret;
  {
    TLibraryLockGuard lock;
    ret = avcodec_open2(dec, codec, nullptr);
  }
  if (ret < 0) {
    const std::string msg = Format("Error while opening decoder for input stream #%d.%d (%s)",
                                   AIst->file_index, AIst->index, TypeName(type).c_str());
    Log(llError, msg);
    Raise(msg);
  }
  FDecoderList.push_back(AIst);
  // The decoded frame is allocated only once per stream.
  if (!AIst->decoded_frame)
    AIst->decoded_frame.reset(av_frame_alloc());
  if (!AIst->decoded_frame)
    throw std::bad_alloc();
}

// Each filter's input parameters and time base are the previous filter's output, and the last
// output becomes the stream's. The ready flag makes later calls do nothing.
void TCustomFFmpeg::InitBitstreamFilters(TAVOutputStream *AOst) {
  TOutputStreamSetup *setup = AOst->setup;
  if (setup->bitstream_filters_ready || setup->bitstream_filters.empty())
    return;
  const AVCodecParameters *in = AOst->st->codecpar;
  AVRational tb = AOst->st->time_base;
  for (BSFContextPtr &bsf : setup->bitstream_filters) {
    int ret = avcodec_parameters_copy(bsf->par_in, in);
    bsf->time_base_in = tb;
    if (ret >= 0)
      ret = av_bsf_init(bsf.get());
    // A failed copy or init raises with the filter's name and stream index.
    if (ret < 0)
      Raise(FormatLibraryError(
          Format("%s failed for stream %d", bsf->filter->name, AOst->st->index), ret));
    in = bsf->par_out;
    tb = bsf->time_base_out;
  }
  if (avcodec_parameters_copy(AOst->st->codecpar, in) < 0)
    throw std::bad_alloc();
  AOst->st->time_base = tb;
  setup->bitstream_filters_ready = true;
}

void TCustomFFmpeg::CopyChapters() {
  for (int f = 0; f < Fnb_input_files; ++f) {
    const AVFormatContext *ic = Finput_files[f].get();
    if (ic->nb_chapters == 0)
      continue;
    // The output's timeline: from the start time, for the recording time or the input's rest.
    const int64_t offset_us = Fstart_time - Finput_files_ts_offset[f];
    int64_t length_us = Frecording_time;
    // For a known input duration the length is at most what remains after the start time, never
    // negative. A 60 s input started at 10 s allows 50 s.
    if (ic->duration != AV_NOPTS_VALUE && ic->duration > 0)
      length_us = std::min(length_us, std::max<int64_t>(ic->duration - Fstart_time, 0));
    std::vector<TChapterSpan> spans;
    for (unsigned c = 0; c < ic->nb_chapters; ++c) {
      const AVChapter *in = ic->chapters[c];
      // Chapters move into microseconds relative to the output's start: one at 5 s to 20 s with a
      // 10 s offset becomes -5 s to 10 s.
      const int64_t start = av_rescale_q(in->start, in->time_base, AV_TIME_BASE_Q) - offset_us;
      // An end that is missing or before its start is treated as open.
      const int64_t end = in->end == AV_NOPTS_VALUE || in->end < in->start
                              ? INT64_MAX
                              : av_rescale_q(in->end, in->time_base, AV_TIME_BASE_Q) - offset_us;
      spans.push_back({start, end, c});
    }
    const std::vector<TChapterSpan> kept = TidyChapters(std::move(spans), length_us);
    if (kept.size() != ic->nb_chapters)
      GetLogger()->LogFmt(this, llInfo,
                          "Input file #%d: %zu of its %u chapters are kept (in order, within the "
                          "output, none empty)",
                          f, kept.size(), ic->nb_chapters);
    // Every kept chapter of each input is added to every output.
    for (int k = 0; k < static_cast<int>(Foutput_files.size()); ++k)
      for (const TChapterSpan &span : kept)
        AddChapter(Foutput_files[k].get(), ic->chapters[span.Source], span);
  }
}

void TCustomFFmpeg::AddChapter(AVFormatContext *AOutput, const AVChapter *AIn,
                               const TChapterSpan &ASpan) {
  // Converts back to the chapter's own time base; the end is at least start plus one unit, so no
  // chapter is empty. On failure it frees what it made before raising.
  auto *out = static_cast<AVChapter *>(av_mallocz(sizeof(AVChapter)));
  if (out == nullptr)
    Raise("av_mallocz fail");
  out->id = AIn->id;
  out->time_base = AIn->time_base;
  out->start = av_rescale_q(ASpan.Start, AV_TIME_BASE_Q, AIn->time_base);
  out->end = std::max(av_rescale_q(ASpan.End, AV_TIME_BASE_Q, AIn->time_base), out->start + 1);
  if (av_dict_copy(&out->metadata, AIn->metadata, 0) < 0) {
    av_free(out);
    Raise("av_mallocz fail");
  }
  // The chapter array grows by one, and the new chapter goes on only after the array is grown.
  auto **grown = static_cast<AVChapter **>(
      av_realloc_array(AOutput->chapters, AOutput->nb_chapters + 1, sizeof(AVChapter *)));
  if (grown == nullptr) {
    av_dict_free(&out->metadata);
    av_free(out);
    Raise("av_realloc fail");
  }
  AOutput->chapters = grown;
  AOutput->chapters[AOutput->nb_chapters++] = out;
}

void TCustomFFmpeg::LogStreamMapping() {
  // Every output's layout is dumped; the mapping lines follow only when Fverbose is not negative.
  for (int i = 0; i < static_cast<int>(Foutput_files.size()); ++i)
    av_dump_format(Foutput_files[i].get(), i, Foutput_files[i]->url, 1);
  if (Fverbose < 0)
    return;
  Log(llVerbose, "Stream mapping:");
  for (const auto &ost : Fost_table) {
    const TAVInputStream *ist = Fist_table[ost->source_index].get();
    // Join mode prints every entry against output 0, since they share one file.
    std::string line = Format(
        "  Stream #%d.%d -> #%d.%d (%s)", ist->file_index, ist->index,
        FJoinMode ? 0 : ost->file_index, ost->index,
        TypeName(ost->enc() ? ost->enc()->codec_type : ost->st->codecpar->codec_type).c_str());
    // The sync stream is shown only when it differs from the source.
    if (ost->sync_ist != ist)
      line += Format(" [sync #%d.%d (%s)]", ost->sync_ist->file_index, ost->sync_ist->index,
                     TypeName(ost->sync_ist->st->codecpar->codec_type).c_str());
    Log(llVerbose, line);
  }
}

// Only first-output streams that encode and still have a context are reopened. Each old context is
// copied into a fresh one, removed from FEncoderList and freed under the library lock, and the
// fresh one is opened with AReopen set, which adds it to the list again.
void TCustomFFmpeg::ReopenEncoders() {
  for (auto &ostOwner : Fost_table) {
    TAVOutputStream *ost = ostOwner.get();
    if (ost->file_index != 0 || !ost->encoding_needed || !ost->setup->codec)
      continue;
    // A drained encoder takes no more input: a fresh context with the same settings replaces
    // it.
    AVCodecContext *old = ost->enc();
    CodecContextPtr fresh(avcodec_alloc_context3(old->codec));
    if (!fresh)
      throw std::bad_alloc();
    // Options are copied first; the fields set afterwards are copied one by one.
    if (av_opt_copy(fresh.get(), old) < 0)
      throw std::bad_alloc();
    fresh->codec_type = old->codec_type;
    fresh->codec_id = old->codec_id;
    fresh->codec_tag = old->codec_tag;
    fresh->time_base = old->time_base;
    fresh->framerate = old->framerate;
    fresh->width = old->width;
    fresh->height = old->height;
    fresh->sample_aspect_ratio = old->sample_aspect_ratio;
    fresh->pix_fmt = old->pix_fmt;
    fresh->sample_fmt = old->sample_fmt;
    fresh->sample_rate = old->sample_rate;
    if (av_channel_layout_copy(&fresh->ch_layout, &old->ch_layout) < 0)
      throw std::bad_alloc();
    fresh->global_quality = old->global_quality;
    fresh->flags = old->flags;
    fresh->flags2 = old->flags2;
    fresh->thread_count = old->thread_count;
    // Quant matrices are duplicated as 64 entries each; a missing one stays null.
    for (auto [from, to] : {std::pair{old->intra_matrix, &fresh->intra_matrix},
                            std::pair{old->inter_matrix, &fresh->inter_matrix}}) {
      if (from == nullptr)
        continue;
      *to = static_cast<uint16_t *>(av_memdup(from, 64 * sizeof(uint16_t)));
      if (*to == nullptr)
        throw std::bad_alloc();
    }
    if (old->subtitle_header != nullptr) {
      // The subtitle header gets a zeroed extra byte, as when it was first copied.
      fresh->subtitle_header = static_cast<uint8_t *>(av_mallocz(old->subtitle_header_size + 1));
      if (fresh->subtitle_header == nullptr)
        throw std::bad_alloc();
      std::memcpy(fresh->subtitle_header, old->subtitle_header, old->subtitle_header_size);
      fresh->subtitle_header_size = old->subtitle_header_size;
    }
    {
      TLibraryLockGuard lock;
      RemoveCodecItem(FEncoderList, ost);
      ost->setup->codec.reset();
      ost->setup->amrnb.reset();
    }
    ost->setup->codec = std::move(fresh);
    OpenEncoder(ost, true);
  }
}

// Skips streams without an encoder, later join entries and closed contexts.
void TCustomFFmpeg::CloseEncoders() {
  for (auto &ost : Fost_table) {
    if (!ost->encoding_needed || (FJoinMode && ost->file_index > 0) || !ost->setup->codec)
      continue;
    // stats_in belongs to the caller, so it is freed before the context goes.
    av_freep(&ost->setup->codec->stats_in);
    TLibraryLockGuard lock;
    RemoveCodecItem(FEncoderList, ost.get());
    ost->setup->codec.reset();
    ost->setup->amrnb.reset();
  }
}

// Each open decoder is removed from FDecoderList and freed under the library lock.
void TCustomFFmpeg::CloseDecoders() {
  for (auto &ist : Fist_table) {
    if (!ist->decoding_needed || !ist->dec)
      continue;
    TLibraryLockGuard lock;
    RemoveCodecItem(FDecoderList, ist.get());
    ist->dec.reset();
  }
}

void TCustomFFmpeg::FreeRunTables() {
  // Whatever is still open after a failure is closed before its record goes.
  CloseEncoderList(FEncoderList);
  CloseDecoderList(FDecoderList);
  CloseVideoStats();
  // Pass-1 log files are closed and their pointers cleared.
  for (auto &ost : Fost_table)
    if (ost->logfile != nullptr) {
      std::fclose(ost->logfile);
      ost->logfile = nullptr;
    }
  // The tables are cleared last, after the codecs that point at their records are closed.
  Fost_table.clear();
  Fist_table.clear();
  Ffile_table.clear();
  Fno_packet.clear();
  Fno_packet_count = 0;
  FPacket.reset();
  FOutPacket.reset();
}
