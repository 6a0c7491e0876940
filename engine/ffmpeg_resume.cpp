// Continuing a conversion that an earlier run stopped, or that was killed: the output is written
// as a journal (resume_journal.h) and made the profile's file at the end; a run that finds the
// journal of the same conversion keeps it up to its cut and converts from there.
#include "ffmpeg_transcoder.h"

#include "ff_logger.h"
#include "ff_utils.h"
#include "unicode_protocol.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Marked noreturn so callers can use it as the last step of a failed check; every error in this
// file leaves through the FFmpegException it throws.
[[noreturn]] void Raise(const std::string &AMessage) {
  throw FFmpegException(AMessage);
}

// Sound the encoder is given ahead of the cut, and leaves out, so that the first packet kept
// is coded as it would have been had the run not stopped.
constexpr int PrerollFrames = 2;
// The input is entered this far ahead of the cut, so that every stream is read from before it
// however the container interleaves them.
constexpr int64_t SeekMargin_us = 2 * int64_t(AV_TIME_BASE);

// Falls back to dts when pts is unset, and returns AV_NOPTS_VALUE only when both are unset; every
// caller skips packets for which that happens.
int64_t PacketTime(const AVPacket *APkt) {
  return APkt->pts != AV_NOPTS_VALUE ? APkt->pts : APkt->dts;
}

} // namespace

// Gives, for each stream of the journal, one encoder tick expressed in that stream's time base, or
// 0. Only video streams of output file AIndex that are encoded with a known time base get a value:
// an encoder time base of 1/25 and a journal stream time base of 1/1000 give 40. The vector goes
// to the reader's ForEach together with the reorder depths.
std::vector<int64_t> TCustomFFmpeg::JournalFrameDurations(size_t AIndex,
                                                          const AVFormatContext *AJournal) const {
  std::vector<int64_t> durations(AJournal->nb_streams, 0);
  for (const auto &ost : Fost_table)
    if (static_cast<size_t>(ost->file_index) == AIndex && ost->encoding_needed &&
        static_cast<unsigned>(ost->index) < AJournal->nb_streams &&
        ost->st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && ost->enc() != nullptr &&
        ost->enc()->time_base.num > 0)
      durations[ost->index] =
          av_rescale_q(1, ost->enc()->time_base, AJournal->streams[ost->index]->time_base);
  return durations;
}

// Decides whether output AIndex is written as a journal. It returns false at once when there is no
// resume key, and otherwise logs why it is not journaled. The checks run in order and only the
// first reason found is kept.
bool TCustomFFmpeg::PlanJournal(size_t AIndex, const std::string &AInput) {
  if (FResumeKey.empty())
    return false;
  const AVFormatContext *oc = Foutput_files[AIndex].get();
  std::string refusal;
  if (FJoinMode || Fnb_input_files != 1 || AInput.empty())
    refusal = "its sound and picture come from more than one input file";
  else if (Fstart_time_asked || Frecording_time != INT64_MAX)
    refusal = "only a part of the input is converted";
  else if (Fdo_pass != 0)
    refusal = "it is encoded in two passes";
  else if (Flimit_filesize != 0)
    refusal = "its size is limited";
  else if (const char *name = oc->oformat->name; std::strcmp(name, "vcd") == 0 ||
                                                 std::strcmp(name, "svcd") == 0 ||
                                                 std::strcmp(name, "dvd") == 0)
    refusal = "a disc's file is written in one go";
  const AVOutputFormat *nut = av_guess_format("nut", nullptr, nullptr);
  // The stream loop uses continue once a reason is found, so later streams cannot overwrite it.
  if (refusal.empty() && AIndex < Foutput_streams.size())
    for (const auto &setup : Foutput_streams[AIndex]) {
      if (!refusal.empty() || !setup->codec)
        continue;
      const AVCodecID id = setup->codec->codec_id;
      // A copied stream is refused unless it is a cover taken from a file, that is, cover_file is
      // 0 or more.
      if (setup->stream_copy && setup->cover_file < 0)
        refusal = "a stream is copied as it is";
      // Its header sums up the whole sound, which a continued encoder never saw.
      else if (id == AV_CODEC_ID_FLAC)
        refusal = "its FLAC header sums up the whole sound";
      else if (nut == nullptr || avformat_query_codec(nut, id, FF_COMPLIANCE_NORMAL) != 1)
        refusal =
            std::string("its ") + avcodec_get_name(id) + " stream cannot be kept to go on with";
    }
  auto journal = std::make_unique<TOutputJournal>();
  journal->Identity.Key = FResumeKey;
  // The input is taken into the identity only when nothing has been refused yet, so a refused plan
  // never touches it.
  if (refusal.empty() && !journal->Identity.TakeInput(AInput))
    refusal = "the input is no file";
  if (!refusal.empty()) {
    Log(llInfo, (oc->url != nullptr ? URLToFileName(oc->url) : std::string()) +
                    ": converted from the beginning when stopped: " + refusal);
    return false;
  }
  // The vector only grows, so journals already planned for other outputs keep their places.
  if (Foutput_journal.size() < Foutput_files.size())
    Foutput_journal.resize(Foutput_files.size());
  Foutput_journal[AIndex] = std::move(journal);
  return true;
}

// Opens a ".part" left by an earlier run and keeps it only if its identity matches this run's
// identity. Media packets and notes are told apart by stream index: indexes from MediaStreams()
// upward hold notes. FindJournalCut then sets Cut from the media packets. On any reason to give
// up, Cut is reset, the reason is logged and the part is emptied, and a failure to empty it is
// raised.
void TCustomFFmpeg::ExamineEarlierJournal(size_t AIndex) {
  TOutputFile &part = *Foutput_part[AIndex];
  TOutputJournal &journal = *Foutput_journal[AIndex];
  std::string why = journal.Earlier.Open(part.PartPath());
  if (why.empty() && !(journal.Earlier.Identity() == journal.Identity))
    why = "it was made from another input or with other settings";
  if (why.empty()) {
    std::vector<TJournalPacket> packets;
    bool lastNote = false;
    journal.Notes.clear();
    // A journal cut short by a kill ends in an error: what came before it counts.
    journal.Earlier.ForEach([&](const AVPacket *APkt) {
      TJournalNote note;
      // Records whether the item just read was a note, so that after the loop it is known whether
      // the journal ended on a note.
      lastNote = APkt->stream_index >= static_cast<int>(journal.Earlier.MediaStreams());
      if (lastNote) {
        if (journal.Earlier.ReadNote(APkt, note))
          journal.Notes.push_back(note);
        return;
      }
      const int64_t time = PacketTime(APkt);
      if (time != AV_NOPTS_VALUE)
        packets.push_back({APkt->stream_index, time, APkt->duration});
    });
    // The last packet may have been cut short by the kill.
    if (lastNote && !journal.Notes.empty())
      journal.Notes.pop_back();
    // Reorder depths are measured per media stream from the pts order of what was read. They are
    // kept in Depths for reading the journal again in StartJournal.
    std::vector<TReorderDepth> depths(journal.Earlier.MediaStreams());
    for (const TJournalPacket &p : packets)
      if (p.Stream >= 0 && static_cast<size_t>(p.Stream) < depths.size())
        depths[p.Stream].Add(p.Pts);
    journal.Depths.clear();
    for (const TReorderDepth &d : depths)
      journal.Depths.push_back(d.Depth());
    why = FindJournalCut(packets, journal.Earlier.Streams(), journal.Cut);
    // The last media packet is never counted as usable. With 10 packets read, Usable is 9, and
    // StartJournal copies at most the first 9 of the packets it counts.
    journal.Usable = packets.empty() ? 0 : packets.size() - 1;
  }
  journal.Earlier.Close();
  if (why.empty())
    return;
  journal.Cut = TJournalCut();
  Log(llInfo,
      part.PartPath() + ": left by an earlier run; converted again from the beginning: " + why);
  if (const std::string error = part.Empty(); !error.empty())
    Raise(error);
}

// Opens the journal for this run. A fresh journal is written into the existing part's descriptor.
// A continued one gets the earlier packets before the cut and the notes copied into a replacement
// first. If the earlier journal fails to reopen or its streams differ from this output's, Cut is
// reset and the part emptied.
void TCustomFFmpeg::StartJournal(size_t AIndex) {
  AVFormatContext *oc = Foutput_files[AIndex].get();
  TOutputFile &part = *Foutput_part[AIndex];
  TOutputJournal &journal = *Foutput_journal[AIndex];
  FOutputWriting = true;
  if (journal.Continuing()) {
    std::string why = journal.Earlier.Open(part.PartPath());
    if (why.empty())
      why = journal.Earlier.SameStreams(oc);
    if (!why.empty()) {
      journal.Earlier.Close();
      journal.Cut = TJournalCut();
      Log(llInfo,
          part.PartPath() + ": left by an earlier run; converted again from the beginning: " + why);
      if (const std::string error = part.Empty(); !error.empty())
        Raise(error);
    }
  }
  if (!journal.Continuing()) {
    // The part's descriptor is duplicated with close-on-exec and rewound to offset 0, because the
    // writer is created on the duplicate.
    const int fd = ::fcntl(part.Fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0 || ::lseek(fd, 0, SEEK_SET) != 0)
      Raise(FormatLibraryError(part.PartPath(), AVERROR(errno)));
    if (const std::string error = journal.Writer.Create(fd, oc, journal.Identity); !error.empty())
      Raise(part.PartPath() + ": " + error);
    Foutput_started[AIndex] = true;
    return;
  }

  // A new journal beside the earlier one: the earlier run's packets up to the cut, then this
  // run's. It takes the ".part" name only once it holds them, so a kill meanwhile loses nothing.
  const int fd = part.MakeReplacement();
  if (fd < 0)
    Raise(FormatLibraryError(part.PartPath(), AVERROR(-fd)));
  if (const std::string error = journal.Writer.Create(fd, oc, journal.Identity); !error.empty())
    Raise(part.PartPath() + ": " + error);
  Foutput_started[AIndex] = true;
  const AVFormatContext *earlier = journal.Earlier.Context();
  journal.KeepOut.clear();
  // Each stream's cut is rescaled from the earlier journal's time base to this output's, and
  // INT64_MAX stays as "no cut". For example, 90000 in 1/90000 becomes 1000 in 1/1000.
  for (unsigned s = 0; s < oc->nb_streams; ++s)
    journal.KeepOut.push_back(journal.Cut.Keep[s] == INT64_MAX
                                  ? INT64_MAX
                                  : av_rescale_q(journal.Cut.Keep[s],
                                                 earlier->streams[s]->time_base,
                                                 oc->streams[s]->time_base));
  journal.Kept.assign(oc->nb_streams, 0);
  size_t index = 0;
  journal.Earlier.ForEach(
      [&](AVPacket *APkt) {
        const int s = APkt->stream_index;
        const int64_t time = PacketTime(APkt);
        if (time == AV_NOPTS_VALUE || s < 0 || static_cast<unsigned>(s) >= oc->nb_streams)
          return;
        // index counts packets before the cut test, so the count stays aligned with Usable. A
        // packet past Usable is dropped even when it lies before the cut.
        const bool whole = index++ < journal.Usable;
        if (!whole || time >= journal.Cut.Keep[s])
          return;
        av_packet_rescale_ts(APkt, earlier->streams[s]->time_base, oc->streams[s]->time_base);
        TOutputStreamSetup *setup = Foutput_streams[AIndex][s].get();
        // Kept packets set last_dts and raise last_ts to the end of the latest kept packet, with a
        // negative duration counted as 0. This run's first packets are then stamped after them.
        setup->last_dts = APkt->dts;
        if (APkt->pts != AV_NOPTS_VALUE)
          setup->last_ts =
              std::max(setup->last_ts, APkt->pts + std::max<int64_t>(APkt->duration, 0));
        ++journal.Kept[s];
        if (const int ret = journal.Writer.Write(APkt); ret < 0)
          Raise(FormatLibraryError(part.PartPath(), ret));
      },
      JournalFrameDurations(AIndex, earlier), journal.Depths);
  journal.Earlier.Close();
  // Only notes for a valid stream whose tick lies before that stream's KeepOut are carried over,
  // matching the packets that were kept.
  for (const TJournalNote &note : journal.Notes)
    if (note.Stream >= 0 && static_cast<unsigned>(note.Stream) < oc->nb_streams &&
        note.Tick < journal.KeepOut[note.Stream])
      if (const int ret = journal.Writer.NotePicture(
              note.Stream, note.Tick, oc->streams[note.Stream]->time_base, note.Input_us);
          ret < 0)
        Raise(FormatLibraryError(part.PartPath(), ret));
  // The replacement takes the ".part" name only after the earlier packets and notes are all
  // written.
  if (const std::string error = part.CommitReplacement(); !error.empty())
    Raise(error);
  Foutput_written[AIndex] = true;
  FResumedAt_us = journal.Cut.Resume_us;
  Log(llInfo, part.PartPath() + ": continued from " + DurationText(journal.Cut.Resume_us) +
                  ", where an earlier run stopped");
}

// Sets, for each encoded stream of a continued journal that has a cut, the point its encoder
// starts from. The earliest of those points, in microseconds, decides where the single input is
// entered. Video resumes at the cut tick with frame_number equal to the packets kept, and audio
// resumes some frames earlier.
void TCustomFFmpeg::ContinueFromCut() {
  int64_t from_us = INT64_MAX;
  for (auto &ost : Fost_table) {
    const size_t file = static_cast<size_t>(ost->file_index);
    if (file >= Foutput_journal.size() || !Foutput_journal[file] ||
        !Foutput_journal[file]->Continuing() || !ost->encoding_needed)
      continue;
    const TOutputJournal &journal = *Foutput_journal[file];
    const AVCodecContext *enc = ost->enc();
    const AVRational tb = ost->st->time_base;
    const int64_t keep = journal.KeepOut[ost->index];
    if (keep == INT64_MAX)
      continue;
    const AVMediaType type = ost->st->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_VIDEO) {
      // resume_input takes the input time of the note written for exactly the cut tick, if there
      // is one.
      ost->resume_from = av_rescale_q(keep, tb, enc->time_base);
      ost->frame_number = journal.Kept[ost->index];
      for (const TJournalNote &note : journal.Notes)
        if (note.Stream == ost->index && note.Tick == keep)
          ost->resume_input = note.Input_us;
    } else if (type == AVMEDIA_TYPE_AUDIO && enc->sample_rate > 0) {
      // The encoder's frames begin where the earlier run's did: its packets are stamped
      // initial_padding samples before their frames, and the cut is at a packet's start. Its
      // start-up packets and PrerollFrames more come before the cut and are left out.
      const int64_t at = av_rescale_q(keep, tb, AVRational{1, enc->sample_rate});
      const int64_t frame = enc->frame_size > 0 ? enc->frame_size : 1024;
      const int64_t delay = std::max(enc->initial_padding, 0);
      // Example: a cut at 48000 samples, a frame_size of 1024 and an initial_padding of 312 give
      // (2 + 1) * 1024 = 3072. The encoder then starts at 48000 + 312 - 3072 = 45240, never below
      // 0.
      ost->resume_from =
          std::max<int64_t>(0, at + delay - (PrerollFrames + (delay + frame - 1) / frame) * frame);
    } else {
      continue;
    }
    ost->sync_opts = ost->resume_from;
    const int64_t at_us =
        av_rescale_q(ost->resume_from,
                     type == AVMEDIA_TYPE_VIDEO ? enc->time_base : AVRational{1, enc->sample_rate},
                     AV_TIME_BASE_Q);
    from_us = std::min(from_us, at_us);
  }
  // The input is entered only when there is exactly one input file and some stream has a resume
  // point.
  if (from_us == INT64_MAX || Finput_files.size() != 1)
    return;
  // Only to save decoding: what comes before the cut is left out whatever is read.
  const int64_t target = from_us - SeekMargin_us;
  // A cut within the first SeekMargin_us leaves nothing worth skipping, so the input is read from
  // its start.
  if (target <= 0)
    return;
  AVFormatContext *ic = Finput_files[0].get();
  const int64_t offset = Finput_files_ts_offset.empty() ? 0 : Finput_files_ts_offset[0];
  // The target is shifted by the input's recorded timestamp offset and sought backward, so the
  // position lands at or before it.
  if (av_seek_frame(ic, -1, target - offset, AVSEEK_FLAG_BACKWARD) < 0) {
    Log(llInfo, "The input cannot be entered at " + DurationText(target) +
                    ": it is read from its beginning");
    return;
  }
  // After a successful seek, each input stream's expected next pts is cleared and it is marked as
  // starting again.
  for (auto &ist : Fist_table) {
    ist->next_pts = AV_NOPTS_VALUE;
    ist->is_start = 1;
  }
}

// Writes a note tying the stream's current output tick (sync_opts) to the input time AInput_us.
// Nothing is written in join mode, without a journal, or while the writer is not open.
void TCustomFFmpeg::NoteJournalPicture(TAVOutputStream *AOst, int64_t AInput_us) {
  const size_t file = static_cast<size_t>(AOst->file_index);
  if (FJoinMode || file >= Foutput_journal.size() || !Foutput_journal[file] ||
      !Foutput_journal[file]->Writer.Open())
    return;
  if (const int ret = Foutput_journal[file]->Writer.NotePicture(AOst->index, AOst->sync_opts,
                                                                AOst->st->time_base, AInput_us);
      ret < 0)
    Raise("av_interleaved_write_frame(): " + LibraryErrorText(ret));
}

// Returns false when the packet is not journaled, and true when it has been written or dropped.
// Packets before the cut of a continued journal are unreferenced and dropped, because the kept
// earlier packets already cover that time.
bool TCustomFFmpeg::WriteJournaled(TAVOutputStream *AOst, AVPacket *APkt) {
  const size_t file = static_cast<size_t>(AOst->file_index);
  if (FJoinMode || file >= Foutput_journal.size() || !Foutput_journal[file])
    return false;
  TOutputJournal &journal = *Foutput_journal[file];
  // Before the cut: the earlier run's (the encoder's start-up, the sound given ahead).
  const int64_t time = PacketTime(APkt);
  if (journal.Continuing() && time != AV_NOPTS_VALUE && time < journal.KeepOut[AOst->index]) {
    av_packet_unref(APkt);
    return true;
  }
  KeepTimestampsIncreasing(AOst, APkt);
  if (const int ret = journal.Writer.Write(APkt); ret < 0)
    Raise("av_interleaved_write_frame(): " + LibraryErrorText(ret));
  Foutput_written[file] = true;
  return true;
}

// Closes this run's journal. When the run was stopped the journal stays as the ".part" for the
// next run. Otherwise the output is written by replaying the journal through the muxer into a
// replacement file.
void TCustomFFmpeg::FinishJournal(size_t AIndex) {
  TOutputFile &part = *Foutput_part[AIndex];
  TOutputJournal &journal = *Foutput_journal[AIndex];
  if (const int ret = journal.Writer.Finish(); ret < 0)
    Raise(FormatLibraryError(part.PartPath(), ret));
  // The depths are taken before Close and later passed to the reader together with the frame
  // durations.
  const std::vector<int> depths = journal.Writer.Depths();
  journal.Writer.Close();
  // Stopped: the journal stays, for the next run to continue.
  if (FBroken)
    return;

  // The profile's file, packet by packet from the journal, takes the ".part"'s place.
  AVFormatContext *oc = Foutput_files[AIndex].get();
  const int fd = part.MakeReplacement();
  if (fd < 0)
    Raise(FormatLibraryError(part.PartPath(), AVERROR(-fd)));
  if (const int ret = FFOpenOutputFd(oc, fd); ret < 0) {
    ::close(fd);
    Raise(FormatLibraryError(part.PartPath(), ret));
  }
  WriteHeader(static_cast<int>(AIndex));
  std::vector<TAVOutputStream *> streams(oc->nb_streams, nullptr);
  for (auto &ost : Fost_table)
    if (static_cast<size_t>(ost->file_index) == AIndex &&
        static_cast<unsigned>(ost->index) < oc->nb_streams) {
      streams[ost->index] = ost.get();
      // last_dts is reset because it holds the journal writing's values, and
      // KeepTimestampsIncreasing must start afresh for the muxer.
      ost->setup->last_dts = AV_NOPTS_VALUE;
    }
  // The reader opens the ".part" path, which still holds the finished journal while the
  // replacement is being written.
  TJournalReader reader;
  if (const std::string why = reader.Open(part.PartPath()); !why.empty())
    Raise(part.PartPath() + ": " + why);
  const AVFormatContext *from = reader.Context();
  const int ret = reader.ForEach(
      [&](AVPacket *APkt) {
        const int s = APkt->stream_index;
        // Packets are skipped when their stream is out of range or has no output stream mapped to
        // it.
        if (s < 0 || static_cast<unsigned>(s) >= oc->nb_streams || streams[s] == nullptr)
          return;
        av_packet_rescale_ts(APkt, from->streams[s]->time_base, oc->streams[s]->time_base);
        KeepTimestampsIncreasing(streams[s], APkt);
        if (const int written = av_interleaved_write_frame(oc, APkt); written < 0)
          Raise("av_interleaved_write_frame(): " + LibraryErrorText(written));
      },
      JournalFrameDurations(AIndex, from), depths);
  if (ret < 0)
    Raise(FormatLibraryError(part.PartPath(), ret));
}

// While file 0's journal is open, its size is reported. Otherwise the larger of avio_size and
// avio_tell is used, because avio_size can be negative, and the result is 0 when there is no file
// or no I/O context.
int64_t TCustomFFmpeg::OutputBytes() const {
  if (!Foutput_journal.empty() && Foutput_journal[0] && Foutput_journal[0]->Writer.Open())
    return Foutput_journal[0]->Writer.Size();
  const AVFormatContext *oc = OutputFile(0);
  if (oc == nullptr || oc->pb == nullptr)
    return 0;
  return std::max<int64_t>(0, std::max(avio_size(oc->pb), avio_tell(oc->pb)));
}
