#include "resume_journal.h"

#include "unicode_protocol.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <queue>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavutil/mathematics.h>
}

namespace {

constexpr const char *KeyTag = "lingchuan_resume_key";
constexpr const char *SizeTag = "lingchuan_resume_input_size";
constexpr const char *TimeTag = "lingchuan_resume_input_time";
// The journal's last stream notes, for each picture given to an encoder, the input's time of
// the picture: a run that continues picks up the same input picture for the cut's frame.
constexpr const char *NotesTag = "lingchuan_resume_pictures";

// Added to every time in the journal: its container takes no time before zero, and an encoder's
// first packets decode before zero (a library shift instead would move a continued journal's
// packets apart from the earlier ones). Far more than any encoder's lead, small enough that a
// stopped ".part" still plays from its beginning. Kept in the header, so a reader takes each
// journal's own.
constexpr int64_t JournalOffset_us = int64_t(AV_TIME_BASE);
constexpr const char *OffsetTag = "lingchuan_resume_offset";

void ShiftTimes(AVPacket *APkt, AVRational ATimeBase, int64_t AOffset_us) {
  const int64_t shift = av_rescale_q(AOffset_us, AV_TIME_BASE_Q, ATimeBase);
  if (APkt->pts != AV_NOPTS_VALUE)
    APkt->pts += shift;
  if (APkt->dts != AV_NOPTS_VALUE)
    APkt->dts += shift;
}

// Packets of the anchor stream that must follow a cut in the journal: more than any encoder
// holds back to reorder pictures.
constexpr size_t JournalReorderWindow = 16;

// A stream whose last packet ends this long before the picture's last one has ended.
constexpr int64_t EndedStreamGap_us = 20 * int64_t(AV_TIME_BASE);

int64_t ToMicroseconds(int64_t ATime, AVRational ATimeBase) {
  return av_rescale_q(ATime, ATimeBase, AV_TIME_BASE_Q);
}

std::string ErrorText(int AError) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(AError, text, sizeof(text));
  return text;
}

} // namespace

void TReorderDepth::Add(int64_t APts) {
  // No encoder holds back more pictures than this.
  constexpr size_t Window = 64;
  int later = 0;
  for (int64_t t : FRecent)
    later += t > APts ? 1 : 0;
  FDepth = std::max(FDepth, later);
  if (FRecent.size() == Window)
    FRecent.erase(FRecent.begin());
  FRecent.push_back(APts);
}

bool TJournalIdentity::TakeInput(const std::string &AFileName) {
  struct stat st {};
  if (::stat(AFileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return false;
  InputSize = st.st_size;
  InputModified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

std::string FindJournalCut(const std::vector<TJournalPacket> &APackets,
                           const std::vector<TJournalStream> &AStreams, TJournalCut &ACut) {
  int anchor = -1;
  for (AVMediaType type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}) {
    for (size_t s = 0; s < AStreams.size() && anchor < 0; ++s)
      if (AStreams[s].Type == type && !AStreams[s].Cover)
        anchor = static_cast<int>(s);
    if (anchor >= 0)
      break;
  }
  if (anchor < 0)
    return "it holds no picture or sound";
  // The last packet may have been cut short by the kill.
  const size_t usable = APackets.empty() ? 0 : APackets.size() - 1;
  const AVRational atb = AStreams[anchor].TimeBase;

  // For each place in the anchor's packets: the latest time shown before it, the earliest from
  // it on, and how many of its packets follow.
  std::vector<int64_t> maxBefore(usable + 1, INT64_MIN), minFrom(usable + 1, INT64_MAX);
  std::vector<size_t> following(usable + 1, 0);
  for (size_t i = 0; i < usable; ++i)
    maxBefore[i + 1] =
        APackets[i].Stream == anchor ? std::max(maxBefore[i], APackets[i].Pts) : maxBefore[i];
  for (size_t i = usable; i-- > 0;) {
    const bool own = APackets[i].Stream == anchor;
    minFrom[i] = own ? std::min(minFrom[i + 1], APackets[i].Pts) : minFrom[i + 1];
    following[i] = following[i + 1] + (own ? 1 : 0);
  }
  // How far each stream was written, and where the anchor's writing ended.
  std::vector<int64_t> reached(AStreams.size(), INT64_MIN);
  for (size_t i = 0; i < usable; ++i) {
    const TJournalPacket &p = APackets[i];
    if (p.Stream >= 0 && static_cast<size_t>(p.Stream) < AStreams.size())
      reached[p.Stream] =
          std::max(reached[p.Stream], ToMicroseconds(p.Pts + std::max<int64_t>(p.Duration, 0),
                                                     AStreams[p.Stream].TimeBase));
  }
  const int64_t anchorReached = reached[anchor];

  for (size_t i = usable; i-- > 0;) {
    const TJournalPacket &k = APackets[i];
    if (k.Stream != anchor)
      continue;
    // Packets a kill kept in the encoder (pictures shown before this one, coded after it) are
    // not in the journal: enough of the anchor must follow for them to have been written.
    if (following[i] < JournalReorderWindow)
      continue;
    // Everything before it is shown before anything from it on: the packets before it decode
    // alone, and a new encoder can begin at the first picture shown after them.
    const int64_t cut = minFrom[i];
    if (maxBefore[i] >= cut)
      continue;
    const int64_t cut_us = ToMicroseconds(cut, atb);
    // Nothing before it: converting from here is starting over.
    if (cut_us <= 0)
      break;
    bool covered = true;
    for (size_t s = 0; s < AStreams.size() && covered; ++s) {
      if (static_cast<int>(s) == anchor || AStreams[s].Cover || reached[s] == INT64_MIN)
        continue;
      if (AStreams[s].Type != AVMEDIA_TYPE_VIDEO && AStreams[s].Type != AVMEDIA_TYPE_AUDIO)
        continue;
      covered = reached[s] >= cut_us || reached[s] < anchorReached - EndedStreamGap_us;
    }
    if (!covered)
      continue;
    ACut.Anchor = anchor;
    ACut.Resume_us = cut_us;
    ACut.Keep.assign(AStreams.size(), 0);
    for (size_t s = 0; s < AStreams.size(); ++s) {
      const AVRational tb = AStreams[s].TimeBase;
      const int64_t at = av_rescale_q(cut_us, AV_TIME_BASE_Q, tb);
      if (AStreams[s].Cover) {
        ACut.Keep[s] = INT64_MAX;
      } else if (AStreams[s].Type == AVMEDIA_TYPE_AUDIO && static_cast<int>(s) != anchor) {
        // Sound ends with its last whole packet before the picture's cut.
        int64_t end = INT64_MIN;
        for (size_t j = 0; j < usable; ++j) {
          const TJournalPacket &p = APackets[j];
          const int64_t pend = p.Pts + std::max<int64_t>(p.Duration, 0);
          if (p.Stream == static_cast<int>(s) && pend <= at)
            end = std::max(end, pend);
        }
        ACut.Keep[s] = end == INT64_MIN ? at : end;
      } else {
        ACut.Keep[s] = static_cast<int>(s) == anchor ? cut : at;
      }
    }
    return std::string();
  }
  return "nothing in it to continue from";
}

// ---------------------------------------------------------------------------------------------

std::string TJournalWriter::Create(int AFd, const AVFormatContext *AOutput,
                                   const TJournalIdentity &AIdentity) {
  FContext.reset();
  FFinished = false;
  AVFormatContext *ctx = nullptr;
  int ret = avformat_alloc_output_context2(&ctx, nullptr, "nut", nullptr);
  if (ret < 0 || ctx == nullptr) {
    ::close(AFd);
    return "cannot make the journal: " + ErrorText(ret);
  }
  OutputFormatContextPtr owner(ctx);
  for (unsigned i = 0; i < AOutput->nb_streams; ++i) {
    const AVStream *from = AOutput->streams[i];
    AVStream *to = avformat_new_stream(ctx, nullptr);
    if (to == nullptr || avcodec_parameters_copy(to->codecpar, from->codecpar) < 0) {
      ::close(AFd);
      throw std::bad_alloc();
    }
    to->codecpar->codec_tag = 0;
    to->time_base = from->time_base;
    to->disposition = from->disposition;
  }
  AVStream *notes = avformat_new_stream(ctx, nullptr);
  if (notes == nullptr) {
    ::close(AFd);
    throw std::bad_alloc();
  }
  notes->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
  notes->codecpar->codec_id = AV_CODEC_ID_TEXT;
  notes->time_base = AV_TIME_BASE_Q;
  av_dict_set_int(&ctx->metadata, NotesTag, notes->index, 0);
  av_dict_set(&ctx->metadata, KeyTag, AIdentity.Key.c_str(), 0);
  av_dict_set_int(&ctx->metadata, OffsetTag, JournalOffset_us, 0);
  av_dict_set_int(&ctx->metadata, SizeTag, AIdentity.InputSize, 0);
  av_dict_set_int(&ctx->metadata, TimeTag, AIdentity.InputModified, 0);
  ctx->flags |= AVFMT_FLAG_BITEXACT;
  ctx->avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED;
  if ((ret = FFOpenOutputFd(ctx, AFd)) < 0) {
    ::close(AFd);
    return "cannot write the journal: " + ErrorText(ret);
  }
  if ((ret = avformat_write_header(ctx, nullptr)) < 0)
    return "cannot write the journal's header: " + ErrorText(ret);
  // Packets come in the output's time bases; the journal may have taken others.
  FSource.clear();
  for (unsigned i = 0; i < AOutput->nb_streams; ++i)
    FSource.push_back(AOutput->streams[i]->time_base);
  FSource.push_back(AV_TIME_BASE_Q);
  FDepths.assign(FSource.size(), TReorderDepth());
  FContext = std::move(owner);
  return std::string();
}

int TJournalWriter::Write(AVPacket *APacket) {
  const int s = APacket->stream_index;
  if (s < 0 || static_cast<size_t>(s) >= FSource.size())
    return AVERROR(EINVAL);
  av_packet_rescale_ts(APacket, FSource[s], FContext->streams[s]->time_base);
  if (APacket->pts != AV_NOPTS_VALUE)
    FDepths[s].Add(APacket->pts);
  ShiftTimes(APacket, FContext->streams[s]->time_base, JournalOffset_us);
  // Still before zero: the container would store it wrapped.
  if ((APacket->dts != AV_NOPTS_VALUE && APacket->dts < 0) ||
      (APacket->pts != AV_NOPTS_VALUE && APacket->pts < 0))
    return AVERROR(ERANGE);
  return av_interleaved_write_frame(FContext.get(), APacket);
}

int TJournalWriter::NotePicture(int AStream, int64_t ATick, AVRational ATimeBase,
                                int64_t AInput_us) {
  const std::string text =
      std::to_string(AStream) + " " + std::to_string(ATick) + " " + std::to_string(AInput_us);
  PacketPtr pkt(av_packet_alloc());
  if (!pkt || av_new_packet(pkt.get(), static_cast<int>(text.size())) < 0)
    throw std::bad_alloc();
  std::memcpy(pkt->data, text.data(), text.size());
  pkt->stream_index = static_cast<int>(FSource.size()) - 1;
  pkt->pts = pkt->dts = av_rescale_q(ATick, ATimeBase, AV_TIME_BASE_Q);
  pkt->flags |= AV_PKT_FLAG_KEY;
  return Write(pkt.get());
}

int TJournalWriter::Finish() {
  if (!FContext || FFinished)
    return 0;
  FFinished = true;
  const int ret = av_write_trailer(FContext.get());
  if (ret < 0)
    return ret;
  avio_flush(FContext->pb);
  return FContext->pb->error;
}

std::vector<int> TJournalWriter::Depths() const {
  std::vector<int> depths;
  for (const TReorderDepth &d : FDepths)
    depths.push_back(d.Depth());
  return depths;
}

int64_t TJournalWriter::Size() const {
  return FContext && FContext->pb ? avio_tell(FContext->pb) : 0;
}

// ---------------------------------------------------------------------------------------------

std::string TJournalReader::Open(const std::string &AFileName) {
  FContext.reset();
  FIdentity = TJournalIdentity();
  AVFormatContext *ctx = nullptr;
  const int ret = FFOpenInput(&ctx, FileNameToURL(AFileName), av_find_input_format("nut"), nullptr);
  if (ret < 0)
    return "it is no journal of an earlier run (" + ErrorText(ret) + ")";
  FContext.reset(ctx);
  const AVDictionaryEntry *key = av_dict_get(ctx->metadata, KeyTag, nullptr, 0);
  const AVDictionaryEntry *size = av_dict_get(ctx->metadata, SizeTag, nullptr, 0);
  const AVDictionaryEntry *time = av_dict_get(ctx->metadata, TimeTag, nullptr, 0);
  if (key == nullptr || size == nullptr || time == nullptr) {
    FContext.reset();
    return "it is no journal of an earlier run";
  }
  const AVDictionaryEntry *notes = av_dict_get(ctx->metadata, NotesTag, nullptr, 0);
  FNotes = notes != nullptr ? std::atoi(notes->value) : -1;
  if (FNotes < 0 || static_cast<unsigned>(FNotes) >= ctx->nb_streams)
    FNotes = -1;
  const AVDictionaryEntry *offset = av_dict_get(ctx->metadata, OffsetTag, nullptr, 0);
  FOffset_us = offset != nullptr ? std::strtoll(offset->value, nullptr, 10) : 0;
  FIdentity.Key = key->value;
  FIdentity.InputSize = std::strtoll(size->value, nullptr, 10);
  FIdentity.InputModified = std::strtoll(time->value, nullptr, 10);
  return std::string();
}

bool TJournalReader::ReadNote(const AVPacket *APkt, TJournalNote &ANote) const {
  if (APkt->stream_index != FNotes || APkt->data == nullptr)
    return false;
  const std::string text(reinterpret_cast<const char *>(APkt->data),
                         static_cast<size_t>(APkt->size));
  long long stream = 0, tick = 0, input = 0;
  if (std::sscanf(text.c_str(), "%lld %lld %lld", &stream, &tick, &input) != 3)
    return false;
  ANote = {static_cast<int>(stream), tick, input};
  return true;
}

std::string TJournalReader::SameStreams(const AVFormatContext *AOutput) const {
  if (MediaStreams() != AOutput->nb_streams)
    return "it has other streams";
  for (unsigned i = 0; i < AOutput->nb_streams; ++i) {
    const AVCodecParameters *a = FContext->streams[i]->codecpar;
    const AVCodecParameters *b = AOutput->streams[i]->codecpar;
    const bool same =
        a->codec_type == b->codec_type && a->codec_id == b->codec_id && a->width == b->width &&
        a->height == b->height && a->sample_rate == b->sample_rate &&
        a->ch_layout.nb_channels == b->ch_layout.nb_channels &&
        a->extradata_size == b->extradata_size &&
        (a->extradata_size == 0 ||
         std::memcmp(a->extradata, b->extradata, static_cast<size_t>(a->extradata_size)) == 0);
    if (!same)
      return "its stream #" + std::to_string(i) + " was encoded otherwise";
  }
  return std::string();
}

std::vector<TJournalStream> TJournalReader::Streams() const {
  std::vector<TJournalStream> streams;
  for (unsigned i = 0; i < MediaStreams(); ++i) {
    const AVStream *st = FContext->streams[i];
    streams.push_back({st->codecpar->codec_type, st->time_base,
                       (st->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0});
  }
  return streams;
}

int TJournalReader::ForEach(const std::function<void(AVPacket *)> &AEach,
                            const std::vector<int64_t> &AFrameDurations,
                            const std::vector<int> &ADepths) {
  PacketPtr pkt(av_packet_alloc());
  if (!pkt)
    throw std::bad_alloc();
  // The container keeps presentation times only. Decode times follow from them: the packets are
  // in decode order, and a stream that shows pictures up to `delay` packets late decodes each at
  // the time shown `delay` packets before (the earliest time still waiting); the first `delay`
  // packets decode a frame apart before the first one shown.
  struct TOrder {
    std::priority_queue<int64_t, std::vector<int64_t>, std::greater<>> waiting;
    int64_t first = AV_NOPTS_VALUE;
    int64_t count = 0;
  };
  std::vector<TOrder> order(FContext->nb_streams);
  for (;;) {
    const int ret = av_read_frame(FContext.get(), pkt.get());
    if (ret == AVERROR_EOF)
      return 0;
    if (ret < 0)
      return ret;
    const auto s = static_cast<size_t>(pkt->stream_index);
    if (s < order.size())
      ShiftTimes(pkt.get(), FContext->streams[s]->time_base, -FOffset_us);
    if (s < order.size() && pkt->pts != AV_NOPTS_VALUE) {
      const int64_t frame =
          s < AFrameDurations.size() && AFrameDurations[s] > 0 ? AFrameDurations[s] : 0;
      const int delay = std::max(
          {0, FContext->streams[s]->codecpar->video_delay, s < ADepths.size() ? ADepths[s] : 0});
      TOrder &o = order[s];
      if (o.first == AV_NOPTS_VALUE)
        o.first = pkt->pts;
      o.waiting.push(pkt->pts);
      if (o.count < delay) {
        pkt->dts = o.first - (delay - o.count) * std::max<int64_t>(frame, 1);
      } else {
        pkt->dts = o.waiting.top();
        o.waiting.pop();
      }
      ++o.count;
      if (pkt->duration <= 0 && frame > 0)
        pkt->duration = frame;
    }
    AEach(pkt.get());
    av_packet_unref(pkt.get());
  }
}
