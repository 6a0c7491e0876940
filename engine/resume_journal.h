// The ".part" of an output that a later run can continue. While converting, the packets go into
// a journal in a container that a kill or a power loss cannot spoil (NUT: every packet framed,
// the file readable up to its last whole packet); once the conversion is whole, the journal is
// copied packet by packet into the profile's container. A run that finds the journal of the same
// conversion keeps it up to its last key frame and converts only the rest.
//
// The journal's header names the conversion it belongs to (TJournalIdentity), so the record and
// the packets it describes can never part. Used by the transcoder's worker thread only.
#pragma once

#include "ff_ptr.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What a journal belongs to: the caller's key (the conversion's options) and the input as it
// was (size and modification time), so that a changed input or other options start over.
struct TJournalIdentity {
  std::string Key;
  int64_t InputSize = -1;
  int64_t InputModified = 0; // nanoseconds since the epoch
  // The input's size and time now; false when it cannot be read.
  bool TakeInput(const std::string &AFileName);
  bool operator==(const TJournalIdentity &) const = default;
};

// One packet of a journal, as the cut is chosen from: its stream, and its presentation time
// (or decode time when it has none) and length in the stream's time base.
struct TJournalPacket {
  int Stream = 0;
  int64_t Pts = 0;
  int64_t Duration = 0;
};

struct TJournalStream {
  AVMediaType Type = AVMEDIA_TYPE_UNKNOWN;
  AVRational TimeBase{1, 1};
  bool Cover = false; // an attached picture: one packet, not a timeline
};

// How far a stream's packets are shown out of the order they are written in: the most packets
// written before one that are shown after it. Decode times are made again from it.
class TReorderDepth {
public:
  void Add(int64_t APts);
  int Depth() const { return FDepth; }

private:
  std::vector<int64_t> FRecent; // the latest packets' times, oldest first
  int FDepth = 0;
};

// Where a run takes over: for every stream, the packets before Keep (in the stream's time base)
// are kept; the run converts from Resume_us (on the output's timeline).
struct TJournalCut {
  int64_t Resume_us = 0;
  std::vector<int64_t> Keep;
  // The first stream that gives the cut its time (the picture, else the sound).
  int Anchor = -1;
};

// Chooses the cut from the packets of a journal in file order (decode order): the latest place
// in the anchor stream (the picture, else the sound) where every packet before it is shown
// before every packet from it on, so that what comes before it decodes alone and a new encoder,
// whose first picture is a key frame, can take over at the first time shown after it. A key
// frame is not needed there: any place between two groups of reordered pictures will do. Enough
// of the anchor must follow it (a kill may have kept pictures inside the encoder), and every
// other timed stream must be written past it; sound is cut at the end of its last packet before
// it. "" and ACut, or why no cut can be taken.
std::string FindJournalCut(const std::vector<TJournalPacket> &APackets,
                           const std::vector<TJournalStream> &AStreams, TJournalCut &ACut);

// A journal being written.
class TJournalWriter {
public:
  // Starts a journal on AFd (taken over, closed with the writer) with the streams of AOutput as
  // they are now (codec parameters, time bases), named by AIdentity. "" or the message.
  std::string Create(int AFd, const AVFormatContext *AOutput, const TJournalIdentity &AIdentity);
  // Writes APacket (AOutput's stream index and time base); the library's error or 0.
  int Write(AVPacket *APacket);
  // Notes that the picture given to the encoder of stream AStream at ATick (in ATimeBase) is
  // the input's picture at AInput_us; the library's error or 0.
  int NotePicture(int AStream, int64_t ATick, AVRational ATimeBase, int64_t AInput_us);
  // Writes the trailer and flushes; the library's error or 0.
  int Finish();
  // Bytes written so far.
  int64_t Size() const;
  // Per stream of the output: how far its packets written so far are reordered.
  std::vector<int> Depths() const;
  bool Open() const { return FContext != nullptr; }
  void Close() { FContext.reset(); }

private:
  OutputFormatContextPtr FContext;
  std::vector<AVRational> FSource; // the output's time bases the packets come in
  std::vector<TReorderDepth> FDepths;
  bool FFinished = false;
};

// What a journal notes of a picture given to an encoder: the output stream, the picture's tick
// (in that stream's time base when written) and the input's time of the picture.
struct TJournalNote {
  int Stream = -1;
  int64_t Tick = 0;
  int64_t Input_us = 0;
};

// An earlier journal being read.
class TJournalReader {
public:
  // Opens AFileName; "" or why it cannot be read as a journal.
  std::string Open(const std::string &AFileName);
  const TJournalIdentity &Identity() const { return FIdentity; }
  // The journal's streams are those AOutput would write (same kinds, codecs, sizes, rates and
  // codec set-up); else why not.
  std::string SameStreams(const AVFormatContext *AOutput) const;
  // The streams of the output (the journal's notes not counted).
  std::vector<TJournalStream> Streams() const;
  unsigned MediaStreams() const {
    return FNotes >= 0 ? static_cast<unsigned>(FNotes) : FContext->nb_streams;
  }
  // APkt is one of the journal's notes: read into ANote.
  bool ReadNote(const AVPacket *APkt, TJournalNote &ANote) const;
  // Every packet, in file order, to AEach (its stream index and time base are the journal's;
  // the time base is AVStream::time_base of Context()), with its decode time made again from
  // ADepths (per stream, TReorderDepth; the stream's stated delay when more or not given), and a
  // picture's length from AFrameDurations (per stream, in its time base; 0 unknown) when the
  // journal has none. The library's error, or 0 at the end of what can be read.
  int ForEach(const std::function<void(AVPacket *)> &AEach,
              const std::vector<int64_t> &AFrameDurations = {},
              const std::vector<int> &ADepths = {});
  AVFormatContext *Context() const { return FContext.get(); }
  void Close() { FContext.reset(); }

private:
  InputFormatContextPtr FContext;
  TJournalIdentity FIdentity;
  int FNotes = -1;        // the stream of notes, -1 for none
  int64_t FOffset_us = 0; // added to every time when it was written
};

// One output's journal and, when it continues an earlier run, that run's journal and its cut.
struct TOutputJournal {
  TJournalIdentity Identity;
  TJournalWriter Writer;
  TJournalReader Earlier;
  TJournalCut Cut;              // Keep is empty unless the output continues an earlier run
  std::vector<int64_t> KeepOut; // Cut.Keep in the output's stream time bases
  size_t Usable = 0;            // the earlier journal's packets that are whole (all but its last)
  std::vector<int> Kept;        // per stream: the packets taken from the earlier journal
  std::vector<TJournalNote> Notes; // the earlier journal's notes
  std::vector<int> Depths;         // per stream of the earlier journal, TReorderDepth
  bool Continuing() const { return !Cut.Keep.empty(); }
};
