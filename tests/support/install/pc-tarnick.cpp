// A host that uses only what tarnick.pc names, linked with exactly
// `pkg-config --cflags --libs tarnick`: the decoder transform's export and
// the input media type built from FFmpeg's codec parameters.
#include <cstdio>
#include <string>

#include "tarnick/StreamMediaType.h"
#include "tarnick/Tarnick.h"

int main() {
    AVCodecParameters* par = avcodec_parameters_alloc();
    if (!par) return 1;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = AV_CODEC_ID_VP9;
    par->width = 320;
    par->height = 240;
    ComPtr<IMFMediaType> type;
    std::string why;
    HRESULT hr = tarnick_host::CreateStreamMediaType(par, AVRational{25, 1}, nullptr,
                                                     type.GetAddressOf(), &why);
    avcodec_parameters_free(&par);
    if (FAILED(hr)) {
        std::fprintf(stderr, "pc-tarnick: %s\n", why.c_str());
        return 1;
    }
    void* factory = nullptr;
    if (FAILED(CreateAVCodecTarnick(&factory)) || !factory) {
        std::fprintf(stderr, "pc-tarnick: no decoder factory\n");
        return 1;
    }
    static_cast<IDecoderFactory*>(factory)->Release();
    std::printf("pc-tarnick: a VP9 input type and a decoder factory\n");
    return 0;
}
