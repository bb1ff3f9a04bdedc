/* A C99 host of zelvora/playlist.h, linked with exactly
   `pkg-config --cflags --libs zelvora`: checks the playlist named by its
   argument and prints what it holds. */
#include <stdio.h>

#include "zelvora/playlist.h"

static void on_header(void* user, const zelvora_playlist_header* header) {
    *(uint32_t*)user = header->part_count;
}

int main(int argc, char** argv) {
    uint32_t parts = 0;
    uint32_t line = 0;
    char reason[256];
    zelvora_playlist_visitor visitor = {0};
    int result;
    if (argc != 2) return 2;
    visitor.struct_size = sizeof visitor;
    visitor.user = &parts;
    visitor.header = on_header;
    result = zelvora_playlist_check(argv[1], &visitor, &line, reason, sizeof reason);
    if (result != ZELVORA_PLAYLIST_ACCEPTED) {
        fprintf(stderr, "pc-playlist: refused at line %u: %s\n", (unsigned)line, reason);
        return 1;
    }
    printf("pc-playlist: %u parts\n", (unsigned)parts);
    return 0;
}
