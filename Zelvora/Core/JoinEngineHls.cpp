// Opening an HLS playlist: its segments become the parts of the join, read
// by the HLS part source table; the media playlist is fetched again when a
// segment's address stops working.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>

#include "Zelvora/Core/HlsPlaylistLoader.h"
#include "Zelvora/Core/JoinEngine.h"
#include "Zelvora/Core/LossReasons.h"
#include "Zelvora/source/ResourceFetch.h"
#include "platform/file/File.h"
#include "platform/text/Utf.h"
#include "zelvora/Words.h"

bool JoinEngine::IsHlsFile(const char16_t* path) {
    if (!path) return false;
    // Regular files only: the platform's open refuses a FIFO at once rather
    // than wait for its writer.
    FileHandle file = FileHandle::Open(std::u16string_view(path), FileHandle::Mode::ReadExisting);
    if (!file.IsValid()) return false;
    char start[16] = {};
    uint32_t got = 0;
    if (!file.Read(start, sizeof start, &got)) return false;
    return HlsPlaylistReader::LooksLikeHls(std::string_view(start, got));
}

void JoinEngine::AskPlaylistLocation(std::string* location) {
    // Asked on the thread reading the segment, which drives the engine.
    if (!listener_ || cancel_.Cancelled()) return;
    LocationQuestion question;
    question.tag = "";
    question.reason = kReasonPlaylist;
    question.partIndex = UINT32_MAX;
    question.partCount = hlsPartCount_;
    question.location = location->c_str();
    LocationAnswer answer;
    // An empty answer, or one no playlist request could carry, keeps the
    // playlist where it was.
    if (!listener_->AnswerLocation(question, &answer) || answer.location.empty() ||
        answer.location.size() > HlsPlaylistReader::kMaxUriBytes)
        return;
    *location = answer.location;
}

bool JoinEngine::OpenHls(const std::string& location, const OpenSettings& settings) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    refusal_ = StreamFailure{};
    HlsLoadSettings load;
    load.http.userAgent = settings.defaultUserAgent;
    load.http.timeoutSeconds =
        settings.networkTimeoutSeconds > 0 && settings.networkTimeoutSeconds <= INT32_MAX
            ? static_cast<int32_t>(settings.networkTimeoutSeconds)
            : MatroskaJoinStream::kPartTimeoutSeconds;
    load.http.cancel = &cancel_;
    load.maxHeight = settings.maxHeight;
    // A local playlist's segments resolve against its folder: an absolute one.
    std::string where = location;
    if (!IsHttpLocation(location) && !location.empty() && location[0] != '/') {
        std::error_code error;
        std::filesystem::path absolute = std::filesystem::absolute(location, error);
        if (!error) where = absolute.string();
    }
    HlsLoaded loaded = LoadHlsPlaylist(where, load);
    if (!loaded.Ok()) {
        if (cancel_.Cancelled()) return Refuse(CancelledCause());
        Refuse(
            HlsPlaylistCause(loaded.fetched, loaded.fetchFailure, loaded.error, loaded.errorLine));
        refusal_.playlistLine = static_cast<uint32_t>(loaded.errorLine);
        return false;
    }
    HlsStreamRecords records;
    if (!MakeHlsRecords(loaded.media, &records)) return Refuse(OutOfMemoryCause());
    hlsPartCount_ = static_cast<uint32_t>(records.parts.size());
    // The hook owns the refresher: it lives as long as the part table.
    std::shared_ptr<HlsRefresher> refresher(new (std::nothrow) HlsRefresher(
        loaded, load.http, [this](std::string* where) { AskPlaylistLocation(where); }));
    if (!refresher) return Refuse(OutOfMemoryCause());
    HlsPartSources sources;
    sources.segments = records.segments;
    sources.refresh = [refresher](uint64_t sequence, const std::string& staleUri) {
        return refresher->Refresh(sequence, staleUri);
    };
    sources.localAllowed = loaded.local;
    hls_ = true;
    variantChoice_ = loaded.variantChoice;
    join_.SetHostDefaults(settings.networkTimeoutSeconds, settings.defaultUserAgent);
    join_.UseHlsSources(std::move(sources));
    if (!join_.Init(std::move(records.options), std::move(records.parts))) return Refused();
    // The playlist is no file the engine may delete; the caller sees to that.
    OpenSettings kept = settings;
    kept.deletePlaylist = false;
    return Opened(kept, nullptr);
}
