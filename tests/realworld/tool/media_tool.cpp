// Makes the sample files that the ffmpeg tool of this build cannot write by itself:
//   media_tool rotate IN OUT DEGREES [mirror]
//     remuxes IN into OUT with a display matrix on the video stream, as phones write it:
//     DEGREES is the turn (clockwise) that shows the picture upright; "mirror" adds a
//     horizontal flip after the turn.
//   media_tool retime IN OUT EDIT...
//     remuxes IN into OUT with the timestamp faults of real files, each EDIT one of:
//       gap:AT:SECONDS   every packet from AT seconds on comes SECONDS later
//       back:AT:SECONDS  sound packets from AT seconds on come SECONDS earlier (steps back)
//       hold:SECONDS     the last picture lasts SECONDS
//       empty:COUNT:FROM COUNT empty sound packets, timed from FROM seconds (negative) up to
//                        the first sound packet, written before it
//   media_tool dvdsub IN OUT
//     remuxes IN into OUT (Matroska) with a DVD (bitmap) subtitle stream added: one coloured
//     box with a caption-like bar every second.
//   media_tool pictureblock JPEG
//     prints the FLAC picture block of a front cover JPEG in base64, as Ogg and Opus files keep
//     cover art in their METADATA_BLOCK_PICTURE comment.
//   media_tool cuewav OUT
//     writes a 2 s 16-bit stereo WAV with cue points (out of order, two at one place, one past
//     the end) named by a LIST adtl chunk, and a LIST INFO chunk with the song's tags, as
//     sound editors write them.
#include "ff_compat.h"
#include "ff_ptr.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/base64.h>
#include <libavutil/display.h>
#include <libavutil/mem.h>
}

namespace {

int Fail(const char *AWhat, int ACode = 0) {
  char text[AV_ERROR_MAX_STRING_SIZE] = "";
  if (ACode < 0)
    av_strerror(ACode, text, sizeof(text));
  std::fprintf(stderr, "media_tool: %s %s\n", AWhat, text);
  return 1;
}

struct TRemux {
  InputFormatContextPtr In;
  OutputFormatContextPtr Out;
};

// Opens AIn and an output AOut with one copied stream per input stream.
int OpenRemux(const char *AIn, const char *AOut, TRemux &ARemux) {
  AVFormatContext *in = nullptr;
  int ret = avformat_open_input(&in, AIn, nullptr, nullptr);
  if (ret < 0)
    return ret;
  ARemux.In.reset(in);
  if ((ret = avformat_find_stream_info(in, nullptr)) < 0)
    return ret;
  AVFormatContext *out = nullptr;
  if ((ret = avformat_alloc_output_context2(&out, nullptr, nullptr, AOut)) < 0)
    return ret;
  ARemux.Out.reset(out);
  for (unsigned i = 0; i < in->nb_streams; ++i) {
    AVStream *st = avformat_new_stream(out, nullptr);
    if (st == nullptr)
      return AVERROR(ENOMEM);
    if ((ret = avcodec_parameters_copy(st->codecpar, in->streams[i]->codecpar)) < 0)
      return ret;
    st->codecpar->codec_tag = 0;
    st->time_base = in->streams[i]->time_base;
    av_dict_copy(&st->metadata, in->streams[i]->metadata, 0);
  }
  av_dict_copy(&out->metadata, in->metadata, 0);
  return avio_open(&out->pb, AOut, AVIO_FLAG_WRITE);
}

// Copies every packet of the input to the stream of the same index.
int CopyPackets(TRemux &ARemux) {
  PacketPtr pkt(av_packet_alloc());
  int ret;
  while ((ret = av_read_frame(ARemux.In.get(), pkt.get())) >= 0) {
    const AVStream *from = ARemux.In->streams[pkt->stream_index];
    const AVStream *to = ARemux.Out->streams[pkt->stream_index];
    av_packet_rescale_ts(pkt.get(), from->time_base, to->time_base);
    pkt->pos = -1;
    if ((ret = av_interleaved_write_frame(ARemux.Out.get(), pkt.get())) < 0)
      return ret;
  }
  return ret == AVERROR_EOF ? 0 : ret;
}

int Rotate(const char *AIn, const char *AOut, double ADegrees, bool AMirror) {
  TRemux r;
  int ret = OpenRemux(AIn, AOut, r);
  if (ret < 0)
    return Fail("cannot open", ret);
  AVStream *video = nullptr;
  for (unsigned i = 0; i < r.Out->nb_streams; ++i)
    if (r.Out->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
      video = r.Out->streams[i];
  if (video == nullptr)
    return Fail("no video stream");
  auto *matrix = reinterpret_cast<int32_t *>(
      NewStreamSideData(video, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
  if (matrix == nullptr)
    return Fail("no memory");
  // Set with the clockwise turn a player applies (it reads back as -ADegrees).
  av_display_rotation_set(matrix, ADegrees);
  if (AMirror)
    av_display_matrix_flip(matrix, 1, 0);
  if ((ret = avformat_write_header(r.Out.get(), nullptr)) < 0)
    return Fail("cannot write header", ret);
  if ((ret = CopyPackets(r)) < 0)
    return Fail("cannot copy", ret);
  if ((ret = av_write_trailer(r.Out.get())) < 0)
    return Fail("cannot write trailer", ret);
  return 0;
}

// One subtitle: a 4-colour bitmap of AWidth x AHeight shown for a second from ASecond.
int EncodeSubtitle(AVCodecContext *AEnc, int ASecond, int AWidth, int AHeight,
                   std::vector<uint8_t> &AOut) {
  std::vector<uint8_t> pixels(static_cast<size_t>(AWidth) * AHeight);
  for (int y = 0; y < AHeight; ++y)
    for (int x = 0; x < AWidth; ++x)
      pixels[static_cast<size_t>(y) * AWidth + x] =
          y < 2 || y >= AHeight - 2 ? 2 : ((x / 8 + ASecond) % 3 == 0 ? 3 : 1);
  uint32_t palette[4] = {0x00000000, 0xFFFFFFFF, 0xFF000000, 0xFFFFFF00};
  AVSubtitleRect rect{};
  rect.x = 40;
  rect.y = 200;
  rect.w = AWidth;
  rect.h = AHeight;
  rect.nb_colors = 4;
  rect.type = SUBTITLE_BITMAP;
  rect.data[0] = pixels.data();
  rect.linesize[0] = AWidth;
  rect.data[1] = reinterpret_cast<uint8_t *>(palette);
  rect.linesize[1] = sizeof(palette);
  AVSubtitleRect *rects[] = {&rect};
  AVSubtitle sub{};
  sub.start_display_time = 0;
  sub.end_display_time = 900;
  sub.num_rects = 1;
  sub.rects = rects;
  sub.pts = static_cast<int64_t>(ASecond) * AV_TIME_BASE;
  AOut.assign(65536, 0);
  return avcodec_encode_subtitle(AEnc, AOut.data(), static_cast<int>(AOut.size()), &sub);
}

int DvdSub(const char *AIn, const char *AOut) {
  TRemux r;
  int ret = OpenRemux(AIn, AOut, r);
  if (ret < 0)
    return Fail("cannot open", ret);
  const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_DVD_SUBTITLE);
  CodecContextPtr enc(avcodec_alloc_context3(codec));
  if (!enc)
    return Fail("no dvdsub encoder");
  enc->time_base = AVRational{1, 1000};
  enc->width = 720;
  enc->height = 576;
  if ((ret = avcodec_open2(enc.get(), codec, nullptr)) < 0)
    return Fail("cannot open the dvdsub encoder", ret);
  AVStream *st = avformat_new_stream(r.Out.get(), nullptr);
  if (st == nullptr || avcodec_parameters_from_context(st->codecpar, enc.get()) < 0)
    return Fail("cannot add the subtitle stream");
  st->time_base = AVRational{1, 1000};
  av_dict_set(&st->metadata, "language", "chi", 0);
  if ((ret = avformat_write_header(r.Out.get(), nullptr)) < 0)
    return Fail("cannot write header", ret);
  // Subtitles first: the muxer interleaves them with the copied packets.
  const int64_t seconds = r.In->duration > 0 ? r.In->duration / AV_TIME_BASE : 1;
  for (int s = 0; s < seconds; ++s) {
    std::vector<uint8_t> data;
    const int size = EncodeSubtitle(enc.get(), s, 240, 40, data);
    if (size < 0)
      return Fail("cannot encode a subtitle", size);
    PacketPtr pkt(av_packet_alloc());
    if ((ret = av_new_packet(pkt.get(), size)) < 0)
      return Fail("no memory", ret);
    std::memcpy(pkt->data, data.data(), static_cast<size_t>(size));
    pkt->stream_index = st->index;
    pkt->pts = pkt->dts = av_rescale_q(s, AVRational{1, 1}, st->time_base);
    pkt->duration = av_rescale_q(900, AVRational{1, 1000}, st->time_base);
    pkt->flags |= AV_PKT_FLAG_KEY;
    if ((ret = av_interleaved_write_frame(r.Out.get(), pkt.get())) < 0)
      return Fail("cannot write a subtitle", ret);
  }
  if ((ret = CopyPackets(r)) < 0)
    return Fail("cannot copy", ret);
  if ((ret = av_write_trailer(r.Out.get())) < 0)
    return Fail("cannot write trailer", ret);
  return 0;
}

// A Matroska file written by hand: the library's muxers refuse timestamps that go back, and
// those are the fault to make. Video (H.264) and audio (AAC) tracks with their codec data,
// simple blocks in clusters, every size written in eight bytes.
class TMatroska {
public:
  static std::string Id(uint32_t AId) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8)
      if ((AId >> shift) != 0 || !s.empty())
        s += static_cast<char>((AId >> shift) & 0xFF);
    return s;
  }
  static std::string Element(uint32_t AId, const std::string &AData) {
    std::string s = Id(AId) + static_cast<char>(0x01);
    for (int shift = 48; shift >= 0; shift -= 8)
      s += static_cast<char>((static_cast<uint64_t>(AData.size()) >> shift) & 0xFF);
    return s + AData;
  }
  static std::string Uint(uint32_t AId, uint64_t AValue) {
    std::string s;
    for (int shift = 56; shift >= 0; shift -= 8)
      if ((AValue >> shift) != 0 || !s.empty() || shift == 0)
        s += static_cast<char>((AValue >> shift) & 0xFF);
    return Element(AId, s);
  }
  static std::string Float(uint32_t AId, double AValue) {
    uint64_t bits;
    std::memcpy(&bits, &AValue, sizeof(bits));
    std::string s;
    for (int shift = 56; shift >= 0; shift -= 8)
      s += static_cast<char>((bits >> shift) & 0xFF);
    return Element(AId, s);
  }
  static std::string Track(const AVStream *AStream) {
    const AVCodecParameters *par = AStream->codecpar;
    const bool video = par->codec_type == AVMEDIA_TYPE_VIDEO;
    std::string entry = Uint(0xD7, AStream->index + 1) + Uint(0x73C5, AStream->index + 1) +
                        Uint(0x83, video ? 1 : 2) +
                        Element(0x86, video ? "V_MPEG4/ISO/AVC" : "A_AAC");
    if (par->extradata_size > 0)
      entry += Element(0x63A2, std::string(reinterpret_cast<const char *>(par->extradata),
                                           static_cast<size_t>(par->extradata_size)));
    if (video)
      entry += Element(0xE0, Uint(0xB0, par->width) + Uint(0xBA, par->height));
    else
      entry += Element(0xE1, Float(0xB5, par->sample_rate) +
                                 Uint(0x9F, static_cast<uint64_t>(par->ch_layout.nb_channels)));
    return Element(0xAE, entry);
  }

  explicit TMatroska(const AVFormatContext *AFormat) : FFormat(AFormat) {}

  void Add(const AVPacket *APkt) {
    const AVStream *st = FFormat->streams[APkt->stream_index];
    const int64_t ts = av_rescale_q(APkt->pts != AV_NOPTS_VALUE ? APkt->pts : APkt->dts,
                                    st->time_base, AVRational{1, 1000});
    if (FClusterTime == AV_NOPTS_VALUE || ts - FClusterTime > 1000 || ts - FClusterTime < -30000)
      Close(ts);
    const int16_t relative = static_cast<int16_t>(ts - FClusterTime);
    std::string block;
    block += static_cast<char>(0x80 | (APkt->stream_index + 1));
    block += static_cast<char>((relative >> 8) & 0xFF);
    block += static_cast<char>(relative & 0xFF);
    block += static_cast<char>((APkt->flags & AV_PKT_FLAG_KEY) ? 0x80 : 0);
    block.append(reinterpret_cast<const char *>(APkt->data), static_cast<size_t>(APkt->size));
    FCluster += Element(0xA3, block);
  }

  bool Write(const char *APath) {
    Close(AV_NOPTS_VALUE);
    std::string tracks;
    for (unsigned i = 0; i < FFormat->nb_streams; ++i)
      tracks += Track(FFormat->streams[i]);
    const std::string header =
        Element(0x1A45DFA3, Uint(0x4286, 1) + Uint(0x42F7, 1) + Uint(0x42F2, 4) + Uint(0x42F3, 8) +
                                Element(0x4282, "matroska") + Uint(0x4287, 4) + Uint(0x4285, 2));
    const std::string info =
        Element(0x1549A966, Uint(0x2AD7B1, 1000000) + Element(0x4D80, "media_tool") +
                                Element(0x5741, "media_tool"));
    const std::string file =
        header + Element(0x18538067, info + Element(0x1654AE6B, tracks) + FClusters);
    FILE *out = std::fopen(APath, "wb");
    if (out == nullptr)
      return false;
    const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    return std::fclose(out) == 0 && written;
  }

private:
  void Close(int64_t ANextTime) {
    if (!FCluster.empty())
      FClusters += Element(0x1F43B675, Uint(0xE7, static_cast<uint64_t>(FClusterTime)) + FCluster);
    FCluster.clear();
    FClusterTime = ANextTime;
  }

  const AVFormatContext *FFormat;
  int64_t FClusterTime = AV_NOPTS_VALUE;
  std::string FCluster, FClusters;
};

struct TEdit {
  std::string Kind;
  double A = 0, B = 0;
};

int64_t Ticks(double ASeconds, AVRational ATimeBase) {
  return av_rescale_q(std::llround(ASeconds * AV_TIME_BASE), AV_TIME_BASE_Q, ATimeBase);
}

int Retime(const char *AIn, const char *AOut, const std::vector<TEdit> &AEdits) {
  // The faults make the muxers complain at every packet; what fails is reported below.
  av_log_set_level(AV_LOG_FATAL);
  TRemux r;
  int ret = OpenRemux(AIn, AOut, r);
  if (ret < 0)
    return Fail("cannot open", ret);
  bool back = false;
  for (const TEdit &e : AEdits)
    back = back || e.Kind == "back";
  if (!back) {
    AVDictionary *options = nullptr;
    // Negative times stay as they are: they are the fault.
    av_dict_set(&options, "avoid_negative_ts", "disabled", 0);
    ret = avformat_write_header(r.Out.get(), &options);
    av_dict_free(&options);
    if (ret < 0)
      return Fail("cannot write header", ret);
  }
  // All packets first: the last picture is known only at the end.
  std::vector<PacketPtr> packets;
  for (;;) {
    PacketPtr pkt(av_packet_alloc());
    ret = av_read_frame(r.In.get(), pkt.get());
    if (ret == AVERROR_EOF)
      break;
    if (ret < 0)
      return Fail("cannot read", ret);
    const AVStream *from = r.In->streams[pkt->stream_index];
    av_packet_rescale_ts(pkt.get(), from->time_base, r.Out->streams[pkt->stream_index]->time_base);
    pkt->pos = -1;
    packets.push_back(std::move(pkt));
  }
  int lastVideo = -1, firstAudio = -1;
  for (size_t i = 0; i < packets.size(); ++i) {
    const AVMediaType type = r.Out->streams[packets[i]->stream_index]->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_VIDEO)
      lastVideo = static_cast<int>(i);
    if (type == AVMEDIA_TYPE_AUDIO && firstAudio < 0)
      firstAudio = static_cast<int>(i);
  }
  for (const TEdit &e : AEdits)
    for (size_t i = 0; i < packets.size(); ++i) {
      AVPacket *pkt = packets[i].get();
      const AVStream *st = r.Out->streams[pkt->stream_index];
      const bool audio = st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
      const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
      const bool after = ts != AV_NOPTS_VALUE && ts >= Ticks(e.A, st->time_base);
      int64_t shift = 0;
      if (e.Kind == "gap" && after)
        shift = Ticks(e.B, st->time_base);
      else if (e.Kind == "back" && after && audio)
        shift = -Ticks(e.B, st->time_base);
      else if (e.Kind == "hold" && static_cast<int>(i) == lastVideo)
        pkt->duration = Ticks(e.A, st->time_base);
      if (pkt->pts != AV_NOPTS_VALUE)
        pkt->pts += shift;
      if (pkt->dts != AV_NOPTS_VALUE)
        pkt->dts += shift;
    }
  if (back) {
    // Timestamps that go back: Matroska written here, in the order the packets were read.
    r.Out.reset();
    TMatroska mkv(r.In.get());
    for (const PacketPtr &pkt : packets)
      mkv.Add(pkt.get());
    return mkv.Write(AOut) ? 0 : Fail("cannot write", AVERROR(EIO));
  }
  for (size_t i = 0; i < packets.size(); ++i) {
    for (const TEdit &e : AEdits) {
      if (e.Kind != "empty" || static_cast<int>(i) != firstAudio)
        continue;
      const int stream = packets[i]->stream_index;
      const AVRational tb = r.Out->streams[stream]->time_base;
      const int64_t from = Ticks(e.B, tb);
      const int64_t to = packets[i]->dts != AV_NOPTS_VALUE ? packets[i]->dts : 0;
      const int count = static_cast<int>(e.A);
      for (int n = 0; n < count; ++n) {
        PacketPtr empty(av_packet_alloc());
        empty->stream_index = stream;
        empty->pts = empty->dts = from + (to - from) * n / count;
        if ((ret = av_write_frame(r.Out.get(), empty.get())) < 0)
          return Fail("cannot write an empty packet", ret);
      }
    }
    if ((ret = av_interleaved_write_frame(r.Out.get(), packets[i].get())) < 0)
      return Fail("cannot write", ret);
  }
  if ((ret = av_write_trailer(r.Out.get())) < 0)
    return Fail("cannot write trailer", ret);
  return 0;
}

void Put32BE(std::string &AOut, uint32_t AValue) {
  for (int shift = 24; shift >= 0; shift -= 8)
    AOut += static_cast<char>((AValue >> shift) & 0xFF);
}

void Put32LE(std::string &AOut, uint32_t AValue) {
  for (int shift = 0; shift < 32; shift += 8)
    AOut += static_cast<char>((AValue >> shift) & 0xFF);
}

void Put16LE(std::string &AOut, uint16_t AValue) {
  AOut += static_cast<char>(AValue & 0xFF);
  AOut += static_cast<char>(AValue >> 8);
}

// A RIFF chunk: its id, size and body, padded to an even length.
std::string Chunk(const char *AId, const std::string &ABody) {
  std::string c(AId, 4);
  Put32LE(c, static_cast<uint32_t>(ABody.size()));
  c += ABody;
  if (ABody.size() % 2 != 0)
    c += '\0';
  return c;
}

int PictureBlock(const char *AJpeg) {
  std::ifstream in(AJpeg, std::ios::binary);
  const std::string jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (jpeg.empty())
    return Fail("cannot read the picture");
  const std::string mime = "image/jpeg", description = "Cover (front)";
  std::string block;
  Put32BE(block, 3); // front cover
  Put32BE(block, static_cast<uint32_t>(mime.size()));
  block += mime;
  Put32BE(block, static_cast<uint32_t>(description.size()));
  block += description;
  for (uint32_t v : {300u, 300u, 24u, 0u}) // width, height, depth, colours
    Put32BE(block, v);
  Put32BE(block, static_cast<uint32_t>(jpeg.size()));
  block += jpeg;
  std::vector<char> text(AV_BASE64_SIZE(block.size()));
  if (av_base64_encode(text.data(), static_cast<int>(text.size()),
                       reinterpret_cast<const uint8_t *>(block.data()),
                       static_cast<int>(block.size())) == nullptr)
    return Fail("cannot encode");
  std::printf("%s\n", text.data());
  return 0;
}

int CueWav(const char *AOut) {
  const int rate = 44100, seconds = 2;
  std::string fmt;
  Put16LE(fmt, 1); // PCM
  Put16LE(fmt, 2);
  Put32LE(fmt, rate);
  Put32LE(fmt, rate * 4);
  Put16LE(fmt, 4);
  Put16LE(fmt, 16);
  std::string data;
  for (int i = 0; i < rate * seconds; ++i) {
    const auto v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * i / rate));
    Put16LE(data, static_cast<uint16_t>(v));
    Put16LE(data, static_cast<uint16_t>(v));
  }
  // Cue points by sample: out of order, two at one place, and one past the end.
  const struct {
    uint32_t Id, Sample;
    const char *Label;
  } cues[] = {{1, 0, "Intro"},
              {2, rate * 3 / 2, "Ending"},
              {3, rate / 2, "Verse"},
              {4, rate / 2, "Verse again"},
              {5, rate * 5, "Past the end"}};
  std::string cue, labels = "adtl";
  Put32LE(cue, static_cast<uint32_t>(std::size(cues)));
  for (const auto &c : cues) {
    Put32LE(cue, c.Id);
    Put32LE(cue, c.Sample);
    cue += "data";
    Put32LE(cue, 0);
    Put32LE(cue, 0);
    Put32LE(cue, c.Sample);
    std::string label;
    Put32LE(label, c.Id);
    label += c.Label;
    label += '\0';
    labels += Chunk("labl", label);
  }
  std::string info = "INFO";
  for (const auto &[id, text] : {std::pair{"INAM", "Real Song"},
                                 {"IART", "Some Artist"},
                                 {"IPRD", "An Album"},
                                 {"ITRK", "3"},
                                 {"ICRD", "2019"},
                                 {"IGNR", "Pop"}})
    info += Chunk(id, std::string(text) + '\0');
  const std::string body = "WAVE" + Chunk("fmt ", fmt) + Chunk("LIST", info) + Chunk("data", data) +
                           Chunk("cue ", cue) + Chunk("LIST", labels);
  std::ofstream out(AOut, std::ios::binary | std::ios::trunc);
  out << Chunk("RIFF", body);
  return out.good() ? 0 : Fail("cannot write");
}

} // namespace

int main(int argc, char **argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "rotate" && (argc == 5 || argc == 6))
    return Rotate(argv[2], argv[3], std::atof(argv[4]),
                  argc == 6 && std::strcmp(argv[5], "mirror") == 0);
  if (command == "dvdsub" && argc == 4)
    return DvdSub(argv[2], argv[3]);
  if (command == "retime" && argc >= 5) {
    std::vector<TEdit> edits;
    for (int i = 4; i < argc; ++i) {
      TEdit e;
      char kind[16] = "";
      if (std::sscanf(argv[i], "%15[a-z]:%lf:%lf", kind, &e.A, &e.B) < 2)
        return Fail("bad edit", 0);
      e.Kind = kind;
      edits.push_back(e);
    }
    return Retime(argv[2], argv[3], edits);
  }
  if (command == "pictureblock" && argc == 3)
    return PictureBlock(argv[2]);
  if (command == "cuewav" && argc == 3)
    return CueWav(argv[2]);
  std::fprintf(stderr, "usage: media_tool rotate IN OUT DEGREES [mirror] | dvdsub IN OUT | "
                       "retime IN OUT EDIT... | pictureblock JPEG | cuewav OUT\n");
  return 2;
}
