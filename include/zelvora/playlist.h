/* Checking a playlist with libzelvora's own reader: what opening it as a
 * "plist://" URL would read from the file, or why the open would refuse it.
 * The file is only read: no part is opened, nothing is fetched, and the
 * playlist is never deleted (also not one in an application data folder).
 *
 * C99; needs only <stddef.h> and <stdint.h>. The function may be called
 * from any thread, also on several threads at once; it calls the visitor on
 * the calling thread, before it returns. Every pointer handed to the visitor
 * (the records and their strings) is valid only during that call.
 *
 * The format itself is described in zelvora-playlist(5). */
#ifndef ZELVORA_PLAYLIST_H
#define ZELVORA_PLAYLIST_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The form of a playlist (its first line). */
#define ZELVORA_PLAYLIST_NETWORK 0                 /* total duration, 11 more header lines, parts */
#define ZELVORA_PLAYLIST_LOCAL 1                   /* "LOCAL", then one path a line */
#define ZELVORA_PLAYLIST_LOCAL_WITH_ACCESS_TOKEN 2 /* "LOCAL_WITH_ACCESS_TOKEN", a token, paths */

/* Results of zelvora_playlist_check. */
#define ZELVORA_PLAYLIST_ACCEPTED 0   /* an open would read it as the visitor was told */
#define ZELVORA_PLAYLIST_REFUSED 1    /* an open would refuse it: *line and reason say why */
#define ZELVORA_PLAYLIST_INVALID (-1) /* a null path or visitor, or a visitor struct_size of 0 */

/* The header as a stream opened from the playlist uses it. */
typedef struct zelvora_playlist_header {
    size_t struct_size; /* sizeof this record as the library knows it */
    int32_t form;       /* ZELVORA_PLAYLIST_NETWORK, _LOCAL, _LOCAL_WITH_ACCESS_TOKEN */
    uint32_t part_count;
    uint32_t total_duration_ms;  /* what the stream states: line 1, or for a network playlist
                                    without "FULL" whose line 1 is 0 the sum of the parts'
                                    durations; 0 = unknown (a local playlist: the sum of the
                                    parts, known once they are opened) */
    int32_t full;                /* 1: every part is opened once when the playlist is */
    int32_t next_use_duration;   /* 1: line 3 reads "NextUseDuration" (accepted, no effect) */
    int32_t look_ahead_seconds;  /* the next part is opened this long before the current ends */
    int32_t reconnect;           /* 1: broken transfers are resumed */
    uint32_t block_kib;          /* the download ring in use: block size, KiB */
    uint32_t block_count;        /*   and block count (64 and 80 unless line 6 sets both) */
    const char* cache_directory; /* "" = none (also for "NULL") */
    const char* cookie;          /* "" = none; a secret: show it only when asked */
    const char* referer;         /* "" = none */
    const char* user_agent;      /* "" = the default */
    const char* tag;             /* "" = none: the host is never asked for part locations */
    const char* copy_path;       /* "" = no copy of the stream */
} zelvora_playlist_header;

/* One part, in playing order. */
typedef struct zelvora_playlist_part {
    size_t struct_size;   /* sizeof this record as the library knows it */
    uint32_t index;       /* from 0 */
    uint32_t line;        /* 1-based line of its location */
    uint64_t size;        /* bytes; 0 = not stated (always 0 in a local playlist) */
    uint32_t duration_ms; /* 0 = not stated (always 0 in a local playlist) */
    const char* location; /* URL or path, quotes removed; a relative path is opened from the
                             current folder of the process, not from the playlist's */
} zelvora_playlist_part;

/* What the caller wants to hear; any callback may be null. */
typedef struct zelvora_playlist_visitor {
    size_t struct_size; /* set to sizeof(zelvora_playlist_visitor) */
    void* user;         /* handed back to every callback */
    /* Once, first. */
    void (*header)(void* user, const zelvora_playlist_header* header);
    /* Once per part, in order, after the header. */
    void (*part)(void* user, const zelvora_playlist_part* part);
    /* Once per line that was read leniently (a keyword read as "no", an
       ignored last line, a total that differs from the parts'), in line
       order, after the parts. line is 1-based; text is one line. */
    void (*note)(void* user, uint32_t line, const char* text);
} zelvora_playlist_visitor;

/* Reads the playlist file at path (UTF-8; '\' is a folder separator too)
 * with the reader an open uses. ZELVORA_PLAYLIST_ACCEPTED: the visitor heard
 * the header, the parts and the notes. ZELVORA_PLAYLIST_REFUSED: nothing was
 * handed to the visitor; *line (when line is not null) is the 1-based line
 * that made the playlist refused, 0 when no single line did, and reason
 * (when not null and reason_size > 0) gets the reason an open would give,
 * one line, NUL-terminated and cut to reason_size bytes, e.g. "playlist line
 * 12: expected the absolute path of the stream copy file, ...". */
__attribute__((visibility("default"))) int zelvora_playlist_check(
    const char* path, const zelvora_playlist_visitor* visitor, uint32_t* line, char* reason,
    size_t reason_size);

#ifdef __cplusplus
}
#endif

#endif /* ZELVORA_PLAYLIST_H */
