// Makes the sample files that the ffmpeg tool of this build cannot write by itself:
//   media_tool rotate IN OUT DEGREES [mirror]
//     remuxes IN into OUT with a display matrix on the video stream, as phones write it:
//     DEGREES is the turn (clockwise) that shows the picture upright; "mirror" adds a
//     horizontal flip after the turn.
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
#include "ff_ptr.h"

#include <cmath>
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
      av_stream_new_side_data(video, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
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
  if (command == "pictureblock" && argc == 3)
    return PictureBlock(argv[2]);
  if (command == "cuewav" && argc == 3)
    return CueWav(argv[2]);
  std::fprintf(stderr, "usage: media_tool rotate IN OUT DEGREES [mirror] | dvdsub IN OUT | "
                       "pictureblock JPEG | cuewav OUT\n");
  return 2;
}
