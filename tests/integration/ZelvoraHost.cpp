#include "tests/integration/ZelvoraHost.h"

#include <cstdio>
#include <fstream>

#include "tools/common/HostText.h"

std::string ReadToEnd(IMFByteStream* stream, ULONG chunk) {
    std::string all;
    std::string buffer(chunk, '\0');
    for (;;) {
        ULONG n = 0;
        // A failed read ends the loop just as the end of the stream does, so the caller gets the
        // bytes read until then.
        if (FAILED(stream->Read(reinterpret_cast<BYTE*>(buffer.data()), chunk, &n)) || n == 0)
            break;
        all.append(buffer.data(), n);
    }
    return all;
}

std::string WriteLocalPlaylist(const std::string& dir, const std::string& name,
                               const std::vector<std::string>& parts) {
    std::string path = dir + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out << "LOCAL\n";
    for (const std::string& p : parts) out << p << "\n";
    return path;
}

std::u16string PlistUrl(const std::string& path) {
    return u"plist://" + Utf8ToWide(path);
}

int VideoPackets(const std::string& path) {
    std::string command =
        "ffprobe -v error -count_packets -select_streams v:0 -show_entries "
        "stream=nb_read_packets -of csv=p=0 '" +
        path + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    int n = -1;
    if (pipe) {
        // When ffprobe prints no number, nothing is parsed and the result stays -1.
        if (std::fscanf(pipe, "%d", &n) != 1) n = -1;
        pclose(pipe);
    }
    return n;
}
