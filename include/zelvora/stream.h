/* libzelvora's C API: open a "plist://" URL, read the joined Matroska
   stream, seek by byte or by time, cancel, close. C99 and C++; no other
   header of the library is needed.

   THREADS
   One thread at a time calls a stream's functions; which thread may change
   from call to call. zelvora_cancel is the exception: it may come from any
   thread at any time, also while another call on the same stream is in
   progress, but never concurrently with or after zelvora_close (that is the
   host's duty, as it is with any handle freed by a close).

   After zelvora_cancel the call in progress returns ZELVORA_ERR_CANCELED as
   soon as what it waits for notices (a network wait, FFmpeg's reader, a
   part open), and so does every later zelvora_read, until zelvora_seek or
   zelvora_seek_time re-arms the stream; the seek restarts the join at its
   target, so nothing a cancelled read was in the middle of is used again.
   zelvora_duration, zelvora_length, zelvora_stats and zelvora_loss still
   answer. A cancel never leaves a loss record. A part-location callback in
   progress is not interrupted (the host owns it): the cancel takes effect
   when it returns. A cancel before or during zelvora_open makes the open
   return ZELVORA_ERR_CANCELED.

   Different streams are independent: any number of threads may each use
   their own stream at the same time.

   SIGNALS
   The library never touches the process's signal dispositions (its network
   transfers run without signals); a host that writes to pipes or sockets
   handles SIGPIPE itself.

   STATUSES
   Every function that can fail returns a negative ZELVORA_ERR_* status;
   zelvora_strerror gives a fixed text for any value. After a loss or a
   refused open, zelvora_loss says which part and why.

   STRUCTS
   Option and info structs only grow at their end; struct_size tells which
   fields the other side knows, so that a program built against an older
   header keeps working with a newer library and the other way round. */
#ifndef ZELVORA_STREAM_H
#define ZELVORA_STREAM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZELVORA_VERSION_NUM 0x010200 /* major, minor, patch: one byte each */
#define ZELVORA_SEEK_SET 0           /* the same values as stdio's SEEK_* */
#define ZELVORA_SEEK_CUR 1
#define ZELVORA_SEEK_END 2

/* Statuses. The loss and refusal statuses first (zelvora_loss fills its
   record for them), then those of the API itself. */
#define ZELVORA_ERR_PLAYLIST                                                               \
    (-1)                           /* the playlist was refused: its structure, a value too \
                                      long, too many parts, too large, no part sizes where \
                                      the length needs them */
#define ZELVORA_ERR_NOT_FOUND (-2) /* the playlist or a local part file does not exist */
#define ZELVORA_ERR_ACCESS                                      \
    (-3) /* a file may not be read, or the playlist path leaves \
            its application data folder */
#define ZELVORA_ERR_NOT_A_FILE                                                              \
    (-4)                             /* the playlist or a part is a directory, FIFO, device \
                                        or socket */
#define ZELVORA_ERR_READ_FAULT (-5)  /* reading a local file failed */
#define ZELVORA_ERR_ENDED_EARLY (-6) /* a part's data ends before its container says */
#define ZELVORA_ERR_NOT_MEDIA (-7)   /* a part is no media file FFmpeg can read */
#define ZELVORA_ERR_CODEC                                        \
    (-8) /* a part's streams cannot be joined (no H.264 video or \
            AAC audio, another codec or configuration) */
#define ZELVORA_ERR_HTTP                                                          \
    (-9)                              /* the server answered with an error status \
                                         (zelvora_loss_info.http_status) */
#define ZELVORA_ERR_NET_TIMEOUT (-10) /* a transfer stalled, or no answer came in time */
#define ZELVORA_ERR_NET_CONNECT (-11) /* no connection: name, connect, TLS, a refused redirect */
#define ZELVORA_ERR_NET_BROKEN (-12)  /* a transfer broke off and was not resumed */
#define ZELVORA_ERR_NET_RESUME (-13)  /* a resume was answered from another byte or resource */
#define ZELVORA_ERR_FAILED (-14)      /* anything else; zelvora_loss says what */
#define ZELVORA_ERR_CANCELED (-15)    /* zelvora_cancel stopped the call; no loss */
#define ZELVORA_ERR_INVALID                                       \
    (-16) /* a null or bad argument, a call in the wrong state, a \
             byte position outside the stream */
#define ZELVORA_ERR_UNSUPPORTED                                                        \
    (-17)                       /* not possible on this stream (ZELVORA_SEEK_END while \
                                   the length is unknown) */
#define ZELVORA_ERR_NOMEM (-18) /* out of memory */

typedef struct zelvora_stream zelvora_stream;

typedef struct zelvora_part_question { /* what a location question is about */
    size_t struct_size;                /* set by the library */
    const char* tag;                   /* the playlist's tag */
    const char*
        reason; /* one of the reason words ("OPEN", "NEXT", "GAP", "SEEK", "RECONNECT", "ERROR",
                   "PLAYLIST") */
    uint32_t part_index;
    uint32_t part_count;
    const char* location; /* the part's location now */
} zelvora_part_question;

/* Writes a new NUL-terminated location into `location` (`size` bytes, at least 2048) and
   returns 1, or returns 0 to keep the old one. Asked only where the playlist asks (a plist
   playlist with a tag), on a library thread, one question at a time per stream. It may call
   zelvora_cancel on its stream and nothing else of it. */
typedef int (*zelvora_location_fn)(void* user, const zelvora_part_question* question,
                                   char* location, size_t size);

typedef struct zelvora_options {       /* fields are only ever appended */
    size_t struct_size;                /* sizeof(zelvora_options) as the caller compiled it */
    zelvora_location_fn part_location; /* NULL: never asked */
    void* user;                        /* handed to part_location */
    uint32_t network_timeout_s;        /* 0: the default */
    const char* user_agent; /* the default for playlists that name none; NULL: the library's */
    uint32_t max_height;    /* an HLS master playlist's variant: the highest bandwidth among
                               those of at most this many lines; 0: the highest of all */
    int finish_room;        /* nonzero: room for an index, so that zelvora_finish_file can
                               finish a file written of the stream; 0: the plain layout */
} zelvora_options;

typedef struct zelvora_loss_info { /* what was lost, or why an open was refused */
    size_t struct_size;            /* set by the caller: sizeof(zelvora_loss_info) */
    int status;                    /* a negative ZELVORA_ERR_* status */
    int http_status;               /* the server's status, 0 when none */
    int32_t part_index;            /* zero-based; -1 when the playlist itself was refused */
    uint32_t part_count;
    uint32_t playlist_line; /* 0 when none */
    uint64_t bytes_reached; /* bytes of the part read when it was lost */
    uint64_t part_size;     /* 0 when unknown */
    char reason[512];       /* one line, control bytes escaped, truncated to fit */
    char location[4096];    /* the part's location (or the playlist's path), truncated to fit */
} zelvora_loss_info;

typedef struct zelvora_stats_info {  /* what a host shows while it plays */
    size_t struct_size;              /* set by the caller */
    uint32_t part_index, part_count; /* the part being read */
    uint64_t bytes_read;             /* of the joined stream */
    uint64_t bytes_ahead;            /* downloaded beyond what was read */
    uint32_t buffering_percent;      /* as the byte stream's statistics give it */
    uint32_t reconnects, location_refreshes;
    uint32_t network; /* 1 when the parts come over the network (the first part is no local
                         file), 0 for local files */
} zelvora_stats_info;

zelvora_stream* zelvora_new(void); /* NULL when out of memory */
int zelvora_open(zelvora_stream* s, const char* url, const zelvora_options* options);
/* 0, or a negative status (zelvora_loss says why) */
int64_t zelvora_read(zelvora_stream* s, void* buffer,
                     size_t size); /* bytes (>0); 0 at a clean end; a negative status once
                                      every good byte before a loss was read */
int64_t zelvora_seek(zelvora_stream* s, int64_t offset,
                     int whence); /* the new position, or a negative status */
int zelvora_seek_time(
    zelvora_stream* s,
    double seconds);                        /* synchronous; the next read starts the stream again at
                                               the keyframe at or before `seconds`; a failure is no loss */
double zelvora_duration(zelvora_stream* s); /* seconds; negative when unknown */
int64_t zelvora_length(zelvora_stream* s);  /* the joined stream's exact length; -1 while unknown */
void zelvora_cancel(zelvora_stream* s);     /* any thread, any time before zelvora_close begins */
int zelvora_loss(zelvora_stream* s, zelvora_loss_info* info); /* 1 and fills info when data was lost
                                                                 or the open refused; 0 otherwise */
size_t zelvora_seam_report(zelvora_stream* s, char* buffer, size_t size);
/* the JSON's length; copies at most size-1 bytes + NUL */
int zelvora_stats(zelvora_stream* s, zelvora_stats_info* info); /* 0, or a negative status */
int zelvora_copy_failure(zelvora_stream* s, zelvora_loss_info* info);
/* 1 and fills info when the playlist's copy file could not be created or
   written completely; 0 otherwise (see below) */
void zelvora_close(zelvora_stream* s);     /* cancels, waits for the library's threads, frees;
                                              NULL is fine; no callback runs after it returns */
const char* zelvora_strerror(int status);  /* a fixed text for any status */
int zelvora_finish_file(const char* path); /* 0, or a negative status; no stream needed */
const char* zelvora_version(void);         /* "1.2.0" */

/* More on each call:

   zelvora_open: url is "plist://" followed by the playlist's path, with the
   same path rules as the COM surface's scheme handler. options may be NULL.
   An HLS playlist (RFC 8216, video on demand) opens too: an "http://" or
   "https://" URL of one, a local path to one, or "plist://" followed by the
   path of a file that starts with "#EXTM3U". Its segments are the parts;
   the length is unknown until the end. When a segment's address stops
   working (401, 403, 404, 410) the media playlist is fetched again, and the
   part-location callback, when set, is first asked for the playlist's
   location with reason "PLAYLIST", part_index UINT32_MAX and tag "" (it is
   the only question an HLS playlist asks).
   Once per stream; a refused open leaves a stream that only answers
   zelvora_loss, zelvora_strerror and zelvora_close.

   zelvora_read: size bytes at most; fewer is normal. The stream is read in
   whole Matroska clusters per refill, so a read may return less than asked
   before the end. After a loss every good byte is returned first; then each
   read returns the loss's status.

   zelvora_seek has file semantics: (0, ZELVORA_SEEK_CUR) returns the
   position and changes nothing; a target inside what the stream's head
   holds (the header and the first cluster, kept since the open), or equal to
   the position, costs no restart while the join still follows the head;
   any other target restarts the join and skips forward to it (the stream is
   reproducible byte for byte, so this is exact). ZELVORA_SEEK_END works once
   the length is known, else ZELVORA_ERR_UNSUPPORTED. A target before 0, or
   beyond the end once the length is known, is ZELVORA_ERR_INVALID and
   changes nothing; a skip that meets the end, a loss or a cancel before the
   target returns ZELVORA_ERR_INVALID, the loss's status or
   ZELVORA_ERR_CANCELED, with the stream where the skip stopped. A seek to 0
   also rewrites the playlist's copy file from its first byte.

   zelvora_length: the joined stream is made as it is read, so its exact
   length is known once a read from its first byte has reached its clean
   end; -1 until then.

   zelvora_seek_time: ZELVORA_ERR_INVALID, with nothing changed, when no
   part holds the time; any other failure leaves every read answering its
   status until the next seek. The position then keeps counting from where
   it was; a later ZELVORA_SEEK_SET goes by the bytes of the stream as read
   from its start.

   zelvora_stats: bytes_read counts every byte zelvora_read returned since
   the open; buffering_percent is 100 as long as the stream is served.

   zelvora_options.finish_room: the stream holds 96 bytes more, an EBML Void
   after its segment information, and is otherwise the same: a live stream
   (a Segment of unknown size, no index) as it is read. Set it when the
   stream is written to a file that is to be finished; leave it 0 for a
   stream that is played or piped.

   zelvora_finish_file: finishes a file the host wrote of a stream opened
   with finish_room (from its first byte, in order; it may stop anywhere,
   after a loss, a cancel or an interrupt) as a muxer finishes its file: a
   cluster cut short at its end is dropped, Cues for every video keyframe
   follow the last whole cluster, a SeekHead in the room points to the
   segment information, the tracks and the Cues, the Duration becomes what
   the clusters hold, and the Segment gets its size. Safe to call with no
   stream open, from any thread, once the file is no longer written. A file
   finished already is left as it is and answers 0. ZELVORA_ERR_INVALID for a
   null path; ZELVORA_ERR_NOT_FOUND, ZELVORA_ERR_ACCESS or
   ZELVORA_ERR_NOT_A_FILE when it cannot be opened for reading and writing;
   ZELVORA_ERR_UNSUPPORTED for a file that is not such a stream (another
   layout, or no room: finish_room was not set); ZELVORA_ERR_FAILED when a
   read or write of the file failed, with errno as the failing call left it.

   zelvora_copy_failure: a network playlist's line 12 asks for a copy of the
   stream in a local file, written as the stream is read. A copy path that
   names the playlist or one of its local parts is refused at the open
   (ZELVORA_ERR_PLAYLIST, playlist_line 12). A copy that cannot be created
   or written completely is no loss: the stream goes on without it, and this
   call fills info as zelvora_loss would: status (ZELVORA_ERR_NOT_FOUND,
   _ACCESS, _NOT_A_FILE or _FAILED), part_index -1, location the copy's path,
   reason ("cannot be created: ..." or "cannot be written past byte N:
   ..."), bytes_reached the bytes written to it. The first failure is kept
   for the stream's life. ZELVORA_ERR_INVALID as for zelvora_loss.

   zelvora_loss: the first loss since the open or the last restart (a
   zelvora_seek that restarts the join, zelvora_seek_time to the start), or
   why the open was refused. info->struct_size must be set; fields beyond it
   are left alone. ZELVORA_ERR_INVALID for a null stream or info, or a
   struct_size that does not reach status. */

#ifdef __cplusplus
}
#endif

#endif /* ZELVORA_STREAM_H */
