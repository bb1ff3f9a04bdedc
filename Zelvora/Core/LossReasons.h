// What a failure means to the host: the kind and the one-line reason of
// each cause of lost data or a refused open. Every reason text the engine
// gives lives here, except those of refused codecs and streams (the track
// setup's and the pump's). No text holds a playlist header value.
#pragma once

#include <cstddef>

#include "Zelvora/Core/HlsPlaylist.h"
#include "Zelvora/Core/PacketPump.h"
#include "Zelvora/Core/PartSourceIO.h"
#include "Zelvora/Core/PlaylistReader.h"
#include "Zelvora/Core/StreamFailure.h"
#include "Zelvora/source/PartDataSource.h"

// A source's last failure (kind None gives the generic "cannot be opened").
FailureCause SourceFailureCause(const PartSourceFailure& failure);

// The I/O adaptor's last stop, when it means that data was lost: a failed or
// stopped source, a refused resume, or an end before the part's known size
// (size in bytes, 0 when unknown). False for a clean end of the part, a
// refused seek or no stop. reconnect: the playlist resumes broken transfers.
bool IoStopCause(const PartIoStopRecord& stop, int64_t size, bool reconnect, FailureCause* cause);

// A playlist the reader refused; line is 1-based (0: none), systemError the
// errno of a failed open or read.
FailureCause PlaylistCause(PlaylistError error, size_t line, int systemError);

// An HLS playlist that could not be had (fetched false: fetchFailure says
// why) or that the reader refused (error, at the 1-based line; 0: none).
FailureCause HlsPlaylistCause(bool fetched, const PartSourceFailure& fetchFailure, HlsError error,
                              size_t line);
// What the part's own framing and index say of its end (integrity), with
// its data ending at byte dataEnd and statedSize bytes stated by the
// playlist (0: none): true, with the cause, when they say it was cut short
// (a packet cut short, an index that reaches further, a stream without a
// packet, a transport stream packet cut off, or a transport stream that ends
// before the playlist's size: its video packets' framing cannot show a cut).
bool IntegrityCause(const PartIntegrity& integrity, int64_t dataEnd, uint64_t statedSize,
                    FailureCause* cause);

// Seam report notes for a part read whole with intact framing whose header
// or playlist states more than it holds.
std::string OverstatedDurationNote(double statedSeconds, double heldSeconds);
std::string SizeMismatchNote(uint64_t statedBytes, int64_t heldBytes);

// The part is no container FFmpeg can read.
FailureCause NotMediaCause();
// Reading the part's packets stopped with FFmpeg error ffmpegError.
FailureCause DamagedCause(int ffmpegError);
// The muxer refused a packet of the part.
FailureCause PacketRefusedCause();
// The part's streams or codecs were refused for reason (a pump or track
// setup text).
FailureCause RefusedStreamsCause(const std::string& reason);
// The first part gave no packet at all.
FailureCause NoPacketCause();
// Sizes are needed for the stream's length and the playlist states none.
FailureCause NoLengthCause();
// The part table or another object could not be made.
FailureCause OutOfMemoryCause();
// The host cancelled the stream: no loss.
FailureCause CancelledCause();
// The playlist's copy path names the playlist itself, or the file of part
// partIndex (zero-based): refused, with the copy path's line.
FailureCause CopyIsPlaylistCause();
FailureCause CopyIsPartCause(uint32_t partIndex);
// The copy file cannot be created (errno error), or writing it stopped
// after written bytes. The copy's own failure, never the stream's loss.
FailureCause CopyNotCreatedCause(int error);
FailureCause CopyNotWrittenCause(int error, uint64_t written);
// Any other failure, with its fixed text.
FailureCause OtherCause(const char* text);

// Fixed texts of OtherCause.
inline constexpr char kHeaderNotWritten[] = "the stream header cannot be written";
inline constexpr char kPartNotOpened[] = "the part cannot be opened";
inline constexpr char kCancelled[] = "cancelled";
inline constexpr char kSeekFailed[] = "the part cannot be sought to the time";
inline constexpr char kNoPartAtTime[] = "no part holds the time";
