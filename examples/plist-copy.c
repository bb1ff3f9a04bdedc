/* plist-copy URL FILE: copies the joined stream of a plist:// URL to FILE.
   After a lost part FILE keeps every good byte before it, and the program
   says what was lost. Build: cc -std=c99 plist-copy.c $(pkg-config --cflags --libs zelvora) */
#include <stdio.h>
#include <zelvora/stream.h>

int main(int argc, char** argv) {
    static char buffer[1 << 16];
    zelvora_stream* s;
    zelvora_loss_info loss;
    FILE* out;
    int64_t n;
    int status, write_failed, lost;

    if (argc != 3) {
        fprintf(stderr, "usage: plist-copy plist://PLAYLIST FILE\n");
        return 2;
    }
    out = fopen(argv[2], "wb");
    if (!out) {
        perror(argv[2]);
        return 1;
    }
    s = zelvora_new();
    status = s ? zelvora_open(s, argv[1], NULL) : ZELVORA_ERR_NOMEM;
    while (status == 0 && (n = zelvora_read(s, buffer, sizeof buffer)) != 0) {
        if (n < 0)
            status = (int)n;
        else if (fwrite(buffer, 1, (size_t)n, out) != (size_t)n)
            break;
    }
    write_failed = ferror(out);
    write_failed = fclose(out) != 0 || write_failed;
    if (write_failed) perror(argv[2]);
    loss.struct_size = sizeof loss;
    lost = status != 0 && zelvora_loss(s, &loss) == 1;
    if (lost && loss.part_index >= 0)
        fprintf(stderr, "plist-copy: %s: part %d of %u (%s): %s\n", zelvora_strerror(status),
                (int)loss.part_index + 1, (unsigned)loss.part_count, loss.location, loss.reason);
    else if (lost) /* the playlist itself */
        fprintf(stderr, "plist-copy: %s: %s: %s\n", zelvora_strerror(status), loss.location,
                loss.reason);
    else if (status != 0)
        fprintf(stderr, "plist-copy: %s\n", zelvora_strerror(status));
    zelvora_close(s);
    return status != 0 || write_failed;
}
