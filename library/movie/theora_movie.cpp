// The Theora decoding context: the open with its header reading and page index, the decode
// thread with its frame stock, seeking and advancing, and the close.
//
// The movie code and the thread share plain 32-bit words, each with one writer: the movie code
// writes the request words and CurrentFrame, the thread State, DecodedFrame, EndOfStream and the
// stock (a slot's Used last). Instead of polling with short sleeps both sides wait on an event
// that the other side sets after each change, so a waiting side costs nothing and never moves
// the clock.
#include "library/movie/theora_movie.h"

#include <cstring>

#include "library/pictures/graph_image.h"
#include "library/system/base_helpers.h"
#include "library/system/log.h"
#include "library/system/memory.h"

namespace {

constexpr int kReadBytes = 4096;
constexpr int kIndexGrowth = 1000;

int32_t Load(const int32_t& word) {
    return __atomic_load_n(&word, __ATOMIC_ACQUIRE);
}
void Store(int32_t& word, int32_t value) {
    __atomic_store_n(&word, value, __ATOMIC_RELEASE);
}

void WakeThread(TheoraMovie* m) {
    SetEvent(m->ThreadWake);
}
void WakeOwner(TheoraMovie* m) {
    SetEvent(m->OwnerWake);
}
void SetState(TheoraMovie* m, int32_t state) {
    Store(m->State, state);
    WakeOwner(m);
}

// libogg trusts a page's lacing values: damaged ones can make a packet claim more body than the
// stream holds, and the next page then moves the body with a negative length. A stream in that
// state is taken as ended (-2), never read or fed again.
constexpr int kStreamDamaged = -2;

bool StreamConsistent(const ogg_stream_state* s) {
    return s->body_returned <= s->body_fill && s->lacing_returned <= s->lacing_fill &&
           s->lacing_packet <= s->lacing_fill;
}

int PacketOut(ogg_stream_state* s, ogg_packet* packet) {
    if (!StreamConsistent(s)) return kStreamDamaged;
    const int got = ogg_stream_packetout(s, packet);
    if (got > 0 && (!StreamConsistent(s) || packet->bytes < 0)) return kStreamDamaged;
    return got;
}

int PageIn(ogg_stream_state* s, ogg_page* page) {
    if (!StreamConsistent(s)) return kStreamDamaged;
    return ogg_stream_pagein(s, page);
}

int ReadTheoraStreamData(TheoraMovie* m, int bytes) {
    char* buffer = ogg_sync_buffer(&m->Sync, bytes);
    if (buffer == nullptr) return 0;
    const uint32_t got = m->Files.read(buffer, 1, static_cast<uint32_t>(bytes), m->File);
    // A failed read (-1) is no data.
    if (got == 0 || got > static_cast<uint32_t>(bytes)) return 0;
    ogg_sync_wrote(&m->Sync, static_cast<long>(got));
    return static_cast<int>(got);
}

int ReadTheoraHeaders(TheoraMovie* m) {
    // Phase 1: the Theora stream among the beginning-of-stream pages.
    bool first_pages = true;
    if (ReadTheoraStreamData(m, kReadBytes) == 0) first_pages = false;
    while (first_pages) {
        if (ogg_sync_pageout(&m->Sync, &m->Page) <= 0) {
            if (ReadTheoraStreamData(m, kReadBytes) == 0) break;
            continue;
        }
        if (!ogg_page_bos(&m->Page)) {
            if (m->StreamInitialized) PageIn(&m->Stream, &m->Page);
            break;
        }
        ogg_stream_state candidate;
        ogg_stream_init(&candidate, ogg_page_serialno(&m->Page));
        PageIn(&candidate, &m->Page);
        if (!m->StreamInitialized && PacketOut(&candidate, &m->Packet) == 1 &&
            theora_decode_header(&m->Info, &m->Comment, &m->Packet) == 0) {
            m->SerialNo = ogg_page_serialno(&m->Page);
            m->HeadersRead = 1;
            m->Stream = candidate;
            m->StreamInitialized = 1;
            break;
        }
        ogg_stream_clear(&candidate);
    }
    if (!m->StreamInitialized) return -1;
    // Phase 2: the other two header packets.
    while (m->HeadersRead < 3) {
        const int got = PacketOut(&m->Stream, &m->Packet);
        if (got < 0) return -1;
        if (got > 0) {
            if (theora_decode_header(&m->Info, &m->Comment, &m->Packet) != 0) return -1;
            ++m->HeadersRead;
            continue;
        }
        if (ogg_sync_pageout(&m->Sync, &m->Page) > 0) {
            if (PageIn(&m->Stream, &m->Page) == kStreamDamaged) return -1;
        } else if (ReadTheoraStreamData(m, kReadBytes) == 0) {
            return -1;
        }
    }
    return 1;
}

bool GrowIndex(void** table, int32_t used, size_t entry_bytes) {
    if (used % kIndexGrowth != 0 || used == 0) return true;
    const uint64_t bytes = uint64_t(used + kIndexGrowth) * entry_bytes;
    if (bytes > 0x7FFFFFFF) return false;
    void* grown = ReallocMemory(*table, static_cast<uint32_t>(bytes));
    if (grown == nullptr) return false;
    *table = grown;
    return true;
}

// 0, or -1 after its log line.
int BuildIndex(TheoraMovie* m) {
    m->Pages = static_cast<TheoraPageEntry*>(AllocMemory(kIndexGrowth * sizeof(TheoraPageEntry)));
    if (m->Pages == nullptr) {
        WriteLogString("Theora ページ情報格納用メモリの確保に失敗しました\n");
        return -1;
    }
    m->KeyFrames = static_cast<uint8_t*>(AllocMemory(kIndexGrowth));
    if (m->KeyFrames == nullptr) {
        WriteLogString("Theora キーフレーム情報格納用メモリの確保に失敗しました\n");
        return -1;
    }
    m->PageCount = 0;
    m->FrameCount = 0;
    uint64_t position = 0, latest_page = 0;
    bool new_page = false;
    for (;;) {
        for (;;) {
            const int got = PacketOut(&m->Stream, &m->Packet);
            if (got > 0) break;
            // The index ends where the stream is damaged: frames past it cannot be decoded.
            const bool damaged = got == kStreamDamaged;
            if (!damaged && ogg_sync_pageout(&m->Sync, &m->Page) > 0) {
                latest_page = position;
                new_page = true;
                position += static_cast<uint64_t>(m->Page.header_len + m->Page.body_len);
                PageIn(&m->Stream, &m->Page);
            } else if (damaged || ReadTheoraStreamData(m, kReadBytes) == 0) {
                if (m->PageCount > 0) m->Pages[0].BytePosition = 0;
                return 0;
            }
        }
        const int key = theora_packet_iskeyframe(&m->Packet);
        if (key < 0) continue;
        // Frame numbers are 32-bit words and file positions 31-bit seeks: a longer file ends
        // there.
        if (m->FrameCount >= 0x7FFFFFFE || position > 0x7FFFFFFFu) {
            if (m->PageCount > 0) m->Pages[0].BytePosition = 0;
            return 0;
        }
        if (new_page) {
            if (!GrowIndex(reinterpret_cast<void**>(&m->Pages), m->PageCount,
                           sizeof(TheoraPageEntry))) {
                WriteLogString("Theora ページ情報格納用メモリの確保に失敗しました\n");
                return -1;
            }
            m->Pages[m->PageCount++] = {static_cast<uint32_t>(latest_page),
                                        static_cast<int32_t>(m->FrameCount), 0, 0};
            new_page = false;
        }
        if (!GrowIndex(reinterpret_cast<void**>(&m->KeyFrames), static_cast<int32_t>(m->FrameCount),
                       1)) {
            WriteLogString("Theora キーフレーム情報格納用メモリの確保に失敗しました\n");
            return -1;
        }
        TheoraPageEntry& last = m->Pages[m->PageCount - 1];
        m->KeyFrames[m->FrameCount] = key == 1 ? 1 : 0;
        if (key == 1) last.HasKeyFrame = 1;
        ++m->FrameCount;
        ++last.FrameCountInPage;
    }
}

// Takes n video packets, decoding only from the last key frame among them on. 1 when the last
// packet taken is a key frame, 0 otherwise, -1 at the end of the file.
int SkipTheoraPackets(TheoraMovie* m, int n) {
    int64_t last_key = -1;
    for (int64_t f = int64_t(m->DecodedFrame) + 1; f <= int64_t(m->DecodedFrame) + n; ++f)
        if (f >= 0 && f < m->FrameCount && m->KeyFrames[f]) last_key = f;
    int result = 0;
    for (int taken = 0; taken < n;) {
        const int got = PacketOut(&m->Stream, &m->Packet);
        if (got == kStreamDamaged) return -1;
        if (got <= 0) {
            if (ogg_sync_pageout(&m->Sync, &m->Page) > 0) {
                if (PageIn(&m->Stream, &m->Page) == kStreamDamaged) return -1;
            } else if (ReadTheoraStreamData(m, kReadBytes) == 0) {
                return -1;
            }
            continue;
        }
        const int key = theora_packet_iskeyframe(&m->Packet);
        if (key < 0) continue;
        const int64_t frame = int64_t(m->DecodedFrame) + 1;
        if (last_key < 0 || frame >= last_key) theora_decode_packetin(&m->Decoder, &m->Packet);
        Store(m->DecodedFrame, static_cast<int32_t>(frame));
        result = key == 1 ? 1 : 0;
        ++taken;
    }
    return result;
}

void Restart(TheoraMovie* m, uint32_t position) {
    ogg_sync_reset(&m->Sync);
    ogg_stream_reset(&m->Stream);
    m->Files.seek(m->File, static_cast<int>(position), 0);
}

// The thread's seek to SeekTarget.
void SeekInThread(TheoraMovie* m) {
    SetState(m, kTheoraSeeking);
    const int32_t target = Load(m->SeekTarget);
    int i = 0;
    while (i < m->PageCount && m->Pages[i].FirstFrame + m->Pages[i].FrameCountInPage <= target) ++i;
    bool ok = i < m->PageCount;
    if (ok) {
        if (i > 0) --i;
        while (i > 0 && !m->Pages[i].HasKeyFrame) --i;
        if (i > 0) --i;
        Restart(m, m->Pages[i].BytePosition);
        int32_t restart = m->Pages[i].FirstFrame;
        if (i > 0) {
            while (ogg_sync_pageout(&m->Sync, &m->Page) <= 0)
                if (ReadTheoraStreamData(m, kReadBytes) == 0) break;
            if (ogg_page_continued(&m->Page)) ++restart;
            PageIn(&m->Stream, &m->Page);
        }
        Store(m->DecodedFrame, restart - 1);
        ok = target >= restart && SkipTheoraPackets(m, target - restart + 1) >= 0;
    }
    for (int s = 0; s < m->StockCount; ++s) Store(m->Stock[s].Used, 0);
    Store(m->DecodedFrame, target);
    Store(m->EndOfStream, ok ? 0 : 1);
    Store(m->SeekRequest, 0);
    WakeOwner(m);
}

bool SlotHolds(const TheoraMovie* m, int32_t frame) {
    for (int s = 0; s < m->StockCount; ++s)
        if (Load(m->Stock[s].Used) && m->Stock[s].Frame == frame) return true;
    return false;
}

// Keeps a plane of `height` rows of `width` bytes, `stride` apart in the decoder's picture.
bool CopyPlane(uint8_t** buffer, int32_t* kept_width, int32_t* kept_height, int32_t* kept_stride,
               const uint8_t* source, int width, int height, int stride) {
    const int row = stride < 0 ? -stride : stride;
    if (*buffer != nullptr &&
        (*kept_width != width || *kept_height != height || *kept_stride != row)) {
        FreeMemory(*buffer);
        *buffer = nullptr;
    }
    if (*buffer == nullptr) {
        const uint64_t bytes = uint64_t(row) * uint64_t(height);
        *buffer = bytes > 0 && bytes <= 0x7FFFFFFF
                      ? static_cast<uint8_t*>(AllocMemory(uint32_t(bytes)))
                      : nullptr;
        if (*buffer == nullptr) return false;
    }
    for (int y = 0; y < height; ++y)
        std::memcpy(*buffer + size_t(y) * row, source + ptrdiff_t(y) * stride, size_t(row));
    *kept_width = width, *kept_height = height, *kept_stride = row;
    return true;
}

// The decoder's picture into a free slot as frame DecodedFrame.
bool StorePicture(TheoraMovie* m, TheoraFrameStock* slot) {
    yuv_buffer yuv{};
    if (theora_decode_YUVout(&m->Decoder, &yuv) != 0 || yuv.y == nullptr) return false;
    int32_t uv_width = slot->UvWidth, uv_height = slot->UvHeight, uv_stride = slot->UvStride;
    if (!CopyPlane(&slot->PlaneY, &slot->YWidth, &slot->YHeight, &slot->YStride, yuv.y, yuv.y_width,
                   yuv.y_height, yuv.y_stride) ||
        !CopyPlane(&slot->PlaneU, &uv_width, &uv_height, &uv_stride, yuv.u, yuv.uv_width,
                   yuv.uv_height, yuv.uv_stride) ||
        !CopyPlane(&slot->PlaneV, &slot->UvWidth, &slot->UvHeight, &slot->UvStride, yuv.v,
                   yuv.uv_width, yuv.uv_height, yuv.uv_stride))
        return false;
    slot->Frame = Load(m->DecodedFrame);
    Store(slot->Used, 1);
    return true;
}

void DecodeOne(TheoraMovie* m) {
    const int32_t current = Load(m->CurrentFrame);
    const int64_t window_end = int64_t(current) + m->StockCount;
    if (!Load(m->EndOfStream)) {
        for (int s = 0; s < m->StockCount; ++s) {
            TheoraFrameStock& slot = m->Stock[s];
            if (!Load(slot.Used)) continue;
            const int64_t f = slot.Frame;
            bool drop;
            if (f < current)
                drop = !(window_end >= m->FrameCount && f <= window_end - m->FrameCount);
            else
                drop = f > Load(m->DecodedFrame) && f > window_end;
            if (drop) Store(slot.Used, 0);
        }
    }
    TheoraFrameStock* free_slot = nullptr;
    for (int s = 0; s < m->StockCount && free_slot == nullptr; ++s)
        if (!Load(m->Stock[s].Used)) free_slot = &m->Stock[s];
    // A shown frame moved back behind a full stock (a wrap) would wait for ever for a slot:
    // none of them holds it, so none is being read, and they all make room.
    if (free_slot == nullptr && !Load(m->EndOfStream) && !SlotHolds(m, current)) {
        for (int s = 0; s < m->StockCount; ++s) Store(m->Stock[s].Used, 0);
        free_slot = &m->Stock[0];
    }
    if (free_slot == nullptr || Load(m->EndOfStream)) {
        SetState(m, kTheoraIdle);
        WaitForSingleObject(m->ThreadWake, INFINITE);
        return;
    }
    SetState(m, kTheoraDecoding);
    const int32_t decoded = Load(m->DecodedFrame);
    int64_t n = 1;
    if (!SlotHolds(m, decoded) && current <= decoded)
        n = 0;
    else if (!SlotHolds(m, current) && current > decoded)
        n = int64_t(current) - decoded;
    else if (!SlotHolds(m, current) && current < decoded)
        n = m->FrameCount - decoded + current;  // behind the decoder: round through the start
    if (n > 0 && decoded + n < m->FrameCount) {
        if (SkipTheoraPackets(m, static_cast<int>(n)) < 0) {
            Store(m->EndOfStream, 1);
            WakeOwner(m);
            return;
        }
    } else if (n > 0) {
        // Past the end: from the start again, to frame n' of the new pass.
        const int64_t wrapped = decoded + n - m->FrameCount;
        Restart(m, m->PageCount > 0 ? m->Pages[0].BytePosition : 0);
        Store(m->DecodedFrame, -1);
        if (SkipTheoraPackets(m, static_cast<int>(wrapped + 1)) < 0) {
            Store(m->EndOfStream, 1);
            WakeOwner(m);
            return;
        }
    }
    // A picture that cannot be kept (no memory) ends the stream for the movie code's waits.
    if (!StorePicture(m, free_slot)) Store(m->EndOfStream, 1);
    WakeOwner(m);
}

DWORD WINAPI TheoraMovieDecodeThread(LPVOID parameter) {
    auto* m = static_cast<TheoraMovie*>(parameter);
    for (;;) {
        if (Load(m->QuitRequest)) {
            SetState(m, kTheoraEnded);
            return 0;
        }
        if (Load(m->PauseRequest)) {
            if (Load(m->State) != kTheoraPaused) SetState(m, kTheoraPaused);
            WaitForSingleObject(m->ThreadWake, INFINITE);
            continue;
        }
        if (Load(m->SeekRequest)) {
            SeekInThread(m);
            continue;
        }
        DecodeOne(m);
    }
}

// Waits until `done` holds, woken by the thread.
template <typename Done>
void WaitForThread(TheoraMovie* m, Done done) {
    while (!done()) WaitForSingleObject(m->OwnerWake, INFINITE);
}

}  // namespace

TheoraMovie* OpenTheoraMovie(const FileFunctionTable* files, FileHandleWord file, int stockSize) {
    char magic[4] = {};
    if (files->read(magic, 1, 4, file) != 4 || std::memcmp(magic, "OggS", 4) != 0) return nullptr;
    files->seek(file, 0, 0);
    auto* m = static_cast<TheoraMovie*>(AllocMemory(sizeof(TheoraMovie)));
    if (m == nullptr) {
        WriteLogString("Theora ムービーデコード処理用のメモリ確保に失敗しました\n");
        return nullptr;
    }
    std::memset(m, 0, sizeof(*m));
    m->CurrentFrame = -1;
    ogg_sync_init(&m->Sync);
    theora_info_init(&m->Info);
    theora_comment_init(&m->Comment);
    m->Files = *files;
    m->File = file;
    m->ThreadWake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    m->OwnerWake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (m->ThreadWake == nullptr || m->OwnerWake == nullptr || ReadTheoraHeaders(m) < 0) {
        CloseTheoraMovie(m);
        return nullptr;
    }
    // Sizes and rates from the file are checked before anything is sized by them.
    if (!IsGraphImageSizeAllowed(m->Info.width, m->Info.height, int64_t(m->Info.width) * 4) ||
        m->Info.fps_numerator == 0 || m->Info.fps_denominator == 0 || stockSize < 1) {
        CloseTheoraMovie(m);
        return nullptr;
    }
    m->PauseRequest = 1;
    m->State = kTheoraIdle;
    m->Thread = CreateThread(nullptr, 0, TheoraMovieDecodeThread, m, 0, &m->ThreadId);
    if (m->Thread == nullptr) {
        WriteLogString("Theora ムービーデコード用スレッドの作成に失敗しました\n");
        CloseTheoraMovie(m);
        return nullptr;
    }
    theora_decode_init(&m->Decoder, &m->Info);
    m->DecoderInitialized = 1;
    ogg_sync_reset(&m->Sync);
    ogg_stream_reset(&m->Stream);
    m->Files.seek(m->File, 0, 0);
    // A stream without a single picture has nothing to show.
    if (BuildIndex(m) < 0 || m->FrameCount == 0) {
        CloseTheoraMovie(m);
        return nullptr;
    }
    CreateTheoraYuvSurface(m);
    if (AllocXRGB8GraphImage(static_cast<int>(m->Info.width), static_cast<int>(m->Info.height),
                             &m->Image) < 0) {
        WriteLogString(
            "Theora ムービーデコードフレームストック用画像バッファの確保に失敗しました\n");
        CloseTheoraMovie(m);
        return nullptr;
    }
    m->StockCount = stockSize;
    m->Stock = static_cast<TheoraFrameStock*>(
        AllocMemoryZeroed(static_cast<uint32_t>(stockSize * sizeof(TheoraFrameStock))));
    if (m->Stock == nullptr) {
        WriteLogString("Theora ムービーデコードフレームストック用のメモリ確保に失敗しました\n");
        CloseTheoraMovie(m);
        return nullptr;
    }
    SeekTheoraMovieFrame(m, 0);
    UpdateTheoraMovieImage(m, 1, 1);
    return m;
}

int CloseTheoraMovie(TheoraMovie* m) {
    if (m->Thread != nullptr) {
        Store(m->QuitRequest, 1);
        WakeThread(m);
        WaitForThread(m, [&] { return Load(m->State) == kTheoraEnded; });
        WaitForSingleObject(m->Thread, INFINITE);
        CloseHandle(m->Thread);
        m->Thread = nullptr;
    }
    if (m->Stock != nullptr) {
        for (int s = 0; s < m->StockCount; ++s) {
            FreeMemory(m->Stock[s].PlaneY);
            FreeMemory(m->Stock[s].PlaneU);
            FreeMemory(m->Stock[s].PlaneV);
        }
        FreeMemory(m->Stock);
    }
    if (m->YuvSurface != nullptr) m->YuvSurface->Release();
    FreeMemory(m->Pages);
    FreeMemory(m->KeyFrames);
    FreeGraphImage(&m->Image);
    if (m->StreamInitialized) ogg_stream_clear(&m->Stream);
    if (m->DecoderInitialized) theora_clear(&m->Decoder);
    theora_comment_clear(&m->Comment);
    theora_info_clear(&m->Info);
    ogg_sync_clear(&m->Sync);
    if (m->ThreadWake != nullptr) CloseHandle(m->ThreadWake);
    if (m->OwnerWake != nullptr) CloseHandle(m->OwnerWake);
    FreeMemory(m);
    return 0;
}

int SeekTheoraMovieFrame(TheoraMovie* m, int frame) {
    if (frame == m->CurrentFrame) return 0;
    Store(m->ImageValid, 0);
    Store(m->YuvValid, 0);
    Store(m->PauseRequest, 1);
    WakeThread(m);
    WaitForThread(m, [&] { return Load(m->State) == kTheoraPaused; });
    // Frames run 0 .. FrameCount - 1: a seek to FrameCount would find no page.
    if (frame < 0) frame = 0;
    if (frame >= m->FrameCount) frame = static_cast<int>(m->FrameCount - 1);
    Store(m->CurrentFrame, frame);
    Store(m->SeekTarget, frame);
    Store(m->SeekRequest, 1);
    Store(m->PauseRequest, 0);
    WakeThread(m);
    return 0;
}

int AdvanceTheoraMovieFrame(TheoraMovie* m, int frames) {
    if (frames <= 0) return 0;
    // Past the end it wraps; an advance of more than one pass wraps as often as it takes, so
    // that the shown frame is always one the file has.
    const int64_t next = (int64_t(m->CurrentFrame) + frames) % m->FrameCount;
    Store(m->CurrentFrame, static_cast<int32_t>(next));
    Store(m->ImageValid, 0);
    Store(m->YuvValid, 0);
    WakeThread(m);
    return 0;
}

int GetTheoraMovieInfo(TheoraMovie* m, TheoraMovieInfo* info) {
    info->FrameRate = static_cast<double>(static_cast<uint32_t>(m->Info.fps_numerator)) /
                      static_cast<double>(static_cast<uint32_t>(m->Info.fps_denominator));
    info->FrameCount = static_cast<int32_t>(m->FrameCount);
    info->Width = static_cast<int32_t>(m->Info.width);
    info->Height = static_cast<int32_t>(m->Info.height);
    return 0;
}

int GetTheoraMovieCurrentFrame(TheoraMovie* m) {
    return m->CurrentFrame;
}

GraphImage* GetTheoraMovieImage(TheoraMovie* m) {
    return &m->Image;
}

IDirect3DSurface9* GetTheoraMovieYuvSurface(TheoraMovie* m) {
    return m->YuvSurface;
}

// Used by the frame conversion: the stocked slot of the shown frame, waiting for it. Null when
// it cannot come.
const TheoraFrameStock* WaitForTheoraFrame(TheoraMovie* m) {
    for (;;) {
        const int32_t state = Load(m->State);
        if (state == kTheoraEnded) return nullptr;
        if (state != kTheoraSeeking && !Load(m->SeekRequest)) {
            const int32_t current = Load(m->CurrentFrame);
            for (int s = 0; s < m->StockCount; ++s)
                if (Load(m->Stock[s].Used) && m->Stock[s].Frame == current) return &m->Stock[s];
            if (Load(m->EndOfStream)) return nullptr;
        }
        WakeThread(m);
        WaitForSingleObject(m->OwnerWake, INFINITE);
    }
}
