/* A C99 host of the C API: joins the part files named on the command line
   through a LOCAL playlist, reads the stream to its end, then checks what a
   C program relies on: a clean end, the length learned from it, no loss, a
   seek back to the start that reads the same bytes, the version and the
   texts of the statuses. Exits 0 when all holds, else 1 with one line. */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "zelvora/stream.h"

static int fail(const char* what) {
    fprintf(stderr, "stream_c99: %s\n", what);
    return 1;
}

int main(int argc, char** argv) {
    char path[] = "/tmp/stream_c99_XXXXXX";
    char url[64];
    static unsigned char first[4096], again[4096], buffer[65536];
    zelvora_options options;
    zelvora_loss_info loss;
    zelvora_stream* s;
    FILE* playlist;
    int64_t n, total = 0, firstBytes = 0;
    int fd, i, status = 0;

    if (argc < 2) return fail("usage: stream_c99 PART...");
    fd = mkstemp(path);
    if (fd < 0) return fail("cannot make the playlist");
    playlist = fdopen(fd, "w");
    if (!playlist) return fail("cannot write the playlist");
    fputs("LOCAL\n", playlist);
    for (i = 1; i < argc; ++i) fprintf(playlist, "%s\n", argv[i]);
    fclose(playlist);
    snprintf(url, sizeof url, "plist://%s", path);

    memset(&options, 0, sizeof options);
    options.struct_size = sizeof options;
    s = zelvora_new();
    if (!s) status = fail("no stream");
    if (!status && zelvora_open(s, url, &options) != 0) status = fail("the open was refused");
    while (!status) {
        n = zelvora_read(s, buffer, sizeof buffer);
        if (n < 0) status = fail(zelvora_strerror((int)n));
        if (n <= 0) break;
        if (total == 0) {
            firstBytes = n < (int64_t)sizeof first ? n : (int64_t)sizeof first;
            memcpy(first, buffer, (size_t)firstBytes);
        }
        total += n;
    }
    if (!status && total == 0) status = fail("nothing was read");
    if (!status && zelvora_length(s) != total) status = fail("the length is not what was read");
    loss.struct_size = sizeof loss;
    if (!status && zelvora_loss(s, &loss) != 0) status = fail("a loss was recorded");
    if (!status && zelvora_seek(s, 0, ZELVORA_SEEK_SET) != 0) status = fail("no seek to the start");
    if (!status && zelvora_read(s, again, (size_t)firstBytes) != firstBytes)
        status = fail("no read after the seek");
    if (!status && memcmp(first, again, (size_t)firstBytes) != 0)
        status = fail("the start reads differently");
    if (!status && strcmp(zelvora_version(), "1.2.0") != 0) status = fail("another version");
    if (!status && ZELVORA_VERSION_NUM != 0x010200) status = fail("another version number");
    if (!status &&
        strcmp(zelvora_strerror(ZELVORA_ERR_CANCELED), zelvora_strerror(ZELVORA_ERR_INVALID)) == 0)
        status = fail("two statuses share a text");
    zelvora_close(s);
    unlink(path);
    if (!status) printf("stream_c99: %lld bytes\n", (long long)total);
    return status;
}
