// Movie handles: opening (Theora first, else a DirectShow graph, from a temporary copy when the
// graph cannot read the file by its name), bringing a movie to the present, pausing, resuming
// and closing.
#include "library/movie/movie_handles.h"

#include <cstring>
#include <string>

#include "library/pictures/color_format.h"
#include "library/movie/movie_renderer.h"
#include "library/sound/sound_handles.h"
#include "library/sound/sound_play.h"
#include "library/movie/theora_movie.h"
#include "library/system/base_helpers.h"
#include "library/system/file_functions.h"
#include "library/system/file_primitives.h"
#include "library/system/log.h"
#include "library/system/memory.h"
#include "library/system/system_data.h"
#include "library/system/time_wait.h"
#include "platform/win32/win32.h"

// Keeps the open movies in one table and turns a handle back into its record, or null when the
// handle is stale or foreign. OpenMovie fills a record from one of the two back ends, and
// UpdateMovieFrame then brings it to the present and passes it to the callback. Theora takes its
// time from the sound track or the clock, while a DirectShow graph runs by itself and flags new
// frames. StoppedFlag halts Theora's frame stepping, and ResumeFlag lets ResumeAllMovies restart
// what PauseAllMovies stopped.
int32_t g_MovieAlphaInRightHalf = 0;

namespace {

constexpr uint32_t kCopyChunk = 1u << 20;

struct MovieHandleTable {
    // Null marks a free slot. A record belongs to the table until CloseMovie frees it.
    MovieData* Records[kMaxMovies];
    int32_t Count;
    // Goes into the handle's 11 check bits, so a handle kept after its movie closed does not match
    // the next movie in the same slot until the numbers come round after 2048 opens.
    int32_t CheckCounter;  // 0 .. 2047
};
MovieHandleTable g_Movies;

MovieData* Record(int handle) {
    // Bits 0-15 hold the slot, 16-26 the check number and 27-30 the tag: slot 2 with check 5 is
    // 0x18050002. Negative values are error returns such as OpenMovie's -1.
    if (handle < 0 || (handle & 0x78000000) != kMovieHandleTag) return nullptr;
    const int slot = handle & 0xFFFF;
    if (slot >= kMaxMovies) return nullptr;
    MovieData* m = g_Movies.Records[slot];
    if (m == nullptr || m->Check != static_cast<uint32_t>((handle >> 16) & 0x7FF)) return nullptr;
    return m;
}

int HandleOf(int slot) {
    return kMovieHandleTag | static_cast<int>(g_Movies.Records[slot]->Check << 16) | slot;
}

template <typename T>
void ReleaseAndClear(T*& p) {
    if (p != nullptr) p->Release();
    p = nullptr;
}

// Also called for a half-built graph after a failed open and for Theora movies, which have no
// graph: null pointers are passed over.
void ReleaseInterfaces(MovieData* m) {
    ReleaseAndClear(m->OverlaySurface);
    ReleaseAndClear(m->BasicAudio);
    ReleaseAndClear(m->MediaSeeking);
    ReleaseAndClear(m->MediaControl);
    ReleaseAndClear(m->GraphBuilder);  // the graph's last reference takes the renderer with it
    // Cleared without a Release, because the record holds no reference of its own to the renderer.
    m->Renderer = nullptr;
}

void ToWide(const char* text, UINT code_page, WCHAR* out) {
    out[0] = 0;
    // The length -1 includes the terminator. Text that does not fit 260 wide characters with it,
    // or cannot be converted, gives an empty name.
    if (MultiByteToWideChar(code_page, 0, text, -1, out, 260) <= 0) out[0] = 0;
    out[259] = 0;
}

// The file through the file layer into a new temporary file, whose name goes to FileName.
bool CopyToTempFile(MovieData* m, const char* path) {
    const FileHandleWord file = FileStreamOpen(path, 0, 1, 0);
    if (file == 0) return false;
    FileStreamSeek(file, 0, 2);
    const int size = FileStreamTell(file);
    FileStreamSeek(file, 0, 0);
    void* buffer = AllocMemory(kCopyChunk);
    if (buffer == nullptr) {
        FileStreamClose(file);
        return false;
    }
    char name[260] = {};
    HANDLE temp = CreateTempFile(name);
    if (temp == nullptr) {
        FileStreamClose(file);
        FreeMemory(buffer);
        return false;
    }
    ToWide(name, 932, m->FileName);
    m->UsesTempFile = 1;
    for (uint32_t left = size > 0 ? static_cast<uint32_t>(size) : 0; left > 0;) {
        const uint32_t chunk = left < kCopyChunk ? left : kCopyChunk;
        FileStreamRead(buffer, chunk, 1, file);
        DWORD written = 0;
        if (!WriteFile(temp, buffer, chunk, &written, nullptr) || written < chunk) break;
        left -= chunk;
    }
    FileStreamClose(file);
    CloseHandle(temp);
    FreeMemory(buffer);
    return true;
}

void UpdateTheoraFrame(MovieData* m) {
    TheoraMovieInfo info{};
    GetTheoraMovieInfo(m->Theora, &info);
    if (m->StoppedFlag == 0) {
        const bool loops = (m->PlayType & 2) != 0;
        int64_t frame;
        // The sound position drives the pictures so that they keep in step with it: 2000 ms at 30
        // frames a second is 2,000,000 * 30 / 1,000,000 = frame 60. Sound that outlasts the
        // pictures holds the last frame.
        if (m->SoundTrack != -1) {
            const int64_t t = int64_t(GetSoundCurrentTimeMs(m->SoundTrack)) * 1000;
            frame = DoubleToInt(double(t) * info.FrameRate / 1000000.0);
            if (frame >= info.FrameCount) frame = info.FrameCount - 1;
        } else {
            const int64_t t = int64_t(ReadTickMicroseconds(0)) - m->StartTime;
            frame = DoubleToInt(double(t) * info.FrameRate / 1000000.0);
            // Of 100 frames, a computed frame 250 becomes 50 when looping and 99 when not.
            if (frame >= info.FrameCount)
                frame = loops ? frame % info.FrameCount : info.FrameCount - 1;
        }
        if (frame < 0) frame = 0;
        const int current = GetTheoraMovieCurrentFrame(m->Theora);
        if (frame != current) {
            // AdvanceTheoraMovieFrame goes forward only, so an earlier frame is reached through
            // the end: from 98 to 3 of 100 is 100 - 98 + 3 = 5 steps. A sound position that jumps
            // back to its start wraps the pictures this way too.
            AdvanceTheoraMovieFrame(
                m->Theora, frame > current ? static_cast<int>(frame - current)
                                           : static_cast<int>(info.FrameCount - current + frame));
        } else if (frame == info.FrameCount - 1 && !loops && m->SoundTrack == -1) {
            // Stops once the last frame is already the shown one, so the update that steps onto it
            // still counts as playing. A movie with a sound track is not stopped here.
            m->ResumeFlag = 0;
            m->StoppedFlag = 1;
        }
    }
    // Runs for a stopped movie too, so the callback still gets the current picture.
    if (m->Callback != nullptr) {
        m->Callback(m, m->CallbackData);
        m->FrameUpdated = 1;
    }
}

void UpdateDirectShowFrame(MovieData* m) {
    MovieRenderer* r = m->Renderer;
    if (r != nullptr) {
        // The frame is read under the renderer's lock, so that it is not half written.
        D_CAutoLock lock(&r->FrameLock);
        if (r->NewFrame) {
            r->NewFrame = 0;
            if (m->Callback != nullptr && r->FrameBuffer != nullptr) {
                SetColorFormatRGB8(&m->FrameImage.format);
                m->FrameImage.width = r->Width;
                m->FrameImage.height = r->Height;
                m->FrameImage.pitch = r->Pitch;
                // The image borrows the renderer's buffer instead of copying it, so the callback
                // must take the pixels before it returns and the lock is released.
                m->FrameImage.pixels = r->FrameBuffer;
                m->FrameImage.mip_count = 0;
                m->CurrentImage = &m->FrameImage;
                m->Callback(m, m->CallbackData);
            }
        }
    }
    // The frame lock is released by now, so the graph calls do not hold it while the graph's
    // thread waits for it in DoRenderSample.
    if (m->MediaSeeking != nullptr && m->MediaControl != nullptr) {
        LONGLONG position = 0;
        m->MediaSeeking->GetCurrentPosition(&position);
        if (position >= m->StopTime) {
            if (m->PlayType & 2) {
                LONGLONG start = 0;
                m->MediaSeeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                              AM_SEEKING_NoPositioning);
                m->MediaControl->Run();
            } else {
                m->ResumeFlag = 0;
                m->StoppedFlag = 1;
            }
        }
    }
}

}  // namespace

// Picks the first free slot but enters the record there last, so that a failed open leaves the
// table as it was. width and height may be null.
int OpenMovie(const char* path, int* width, int* height, int) {
    if (path == nullptr) return LogNullArgument("ファイル名", "OpenMovie");
    int slot = 0;
    while (slot < kMaxMovies && g_Movies.Records[slot] != nullptr) ++slot;
    if (slot == kMaxMovies) return -1;
    auto* m = static_cast<MovieData*>(AllocMemoryZeroed(sizeof(MovieData)));
    if (m == nullptr) {
        WriteLog("メモリの確保に失敗しました in OpenMovie\n");
        return -1;
    }
    m->AlphaInRightHalf = g_MovieAlphaInRightHalf;
    // Zero from the cleared memory would pass for a sound handle.
    m->SoundTrack = -1;
    m->TheoraFile = FileStreamOpen(path, 0, 1, 0);
    if (m->TheoraFile != 0) {
        m->Theora = OpenTheoraMovie(&g_FileFunctionTable, m->TheoraFile, 10);
        if (m->Theora == nullptr) {
            // A failed OpenTheoraMovie leaves the file open, so it is closed here before the
            // DirectShow attempt.
            FileStreamClose(m->TheoraFile);
            m->TheoraFile = 0;
        }
    }
    if (m->Theora != nullptr) {
        // The two sound settings would outlast this load, so they are saved, changed for it and
        // put back at once. A mask of -5 has all bits set but bit 2.
        const int mode = GetSoundCreateMode();
        const int mask = GetSoundDecoderDisableMask();
        ChangeSoundCreateMode(3);
        SetSoundDecoderDisableMask(-5);
        m->SoundTrack = LoadSoundFileToHandle(path, 1, -1);
        SetSoundDecoderDisableMask(mask);
        ChangeSoundCreateMode(mode);
        if (m->SoundTrack < 0) m->SoundTrack = -1;
        TheoraMovieInfo info{};
        GetTheoraMovieInfo(m->Theora, &info);
        m->Width = info.Width;
        m->Height = info.Height;
        if (width != nullptr) *width = info.Width;
        if (height != nullptr) *height = info.Height;
        m->IsTheora = 1;
        m->CurrentImage = GetTheoraMovieImage(m->Theora);
        m->OverlayMode = 0;
    } else {
        m->UsesTempFile = 0;
        if (OpenDirectShowMovie(m, path, width, height) == -1) {
            FreeMemory(m);
            WriteLog("ムービーファイルオープン処理時にエラーが発生しました\n");
            return -1;
        }
        m->CurrentImage = &m->FrameImage;
    }
    m->StoppedFlag = 1;
    m->ResumeFlag = 0;
    m->PlayType = 1;
    m->Check = static_cast<uint32_t>(g_Movies.CheckCounter);
    g_Movies.CheckCounter = g_Movies.CheckCounter >= 2047 ? 0 : g_Movies.CheckCounter + 1;
    g_Movies.Records[slot] = m;
    ++g_Movies.Count;
    return HandleOf(slot);
}

// Builds the graph step by step; a failing step sets failure and breaks out to one shared release
// at the end. The renderer goes in before RenderFile so that the graph can end in it.
int OpenDirectShowMovie(MovieData* m, const char* path, int* width, int* height) {
    m->FrameUpdated = 0;
    m->FrameImage.pixels = nullptr;
    m->OverlaySurface = nullptr;
    m->OverlayX = m->OverlayY = m->OverlayScale = m->OverlayShown = 0;
    m->OverlaySource = {};
    m->OverlayDest = {};
    const char* failure = nullptr;
    // Lives outside the loop because failure can point into it and is read after the loop.
    std::string failure_text;
    do {
        void* p = nullptr;
        if (CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC, IID_IGraphBuilder, &p) <
            0) {
            failure = "CLSID_FilterGraph の作成に失敗しました";
            break;
        }
        m->GraphBuilder = static_cast<IGraphBuilder*>(p);
        HRESULT hr = S_OK;
        m->Renderer = CreateMovieRenderer(nullptr, &hr);
        if (m->Renderer == nullptr ||
            m->GraphBuilder->AddFilter(m->Renderer, u"MovieRenderer") < 0) {
            if (m->Renderer != nullptr) delete m->Renderer;
            m->Renderer = nullptr;
            failure = "Could not add renderer filter to graph!";
            break;
        }
        if (m->GraphBuilder->QueryInterface(IID_IBasicAudio, &p) < 0) {
            failure = "BasicAudio インターフェースの取得に失敗しました";
            break;
        }
        m->BasicAudio = static_cast<IBasicAudio*>(p);
        if (m->GraphBuilder->QueryInterface(IID_IMediaControl, &p) < 0) {
            failure = "IID_IMediaControlインターフェイスの取得に失敗しました";
            break;
        }
        m->MediaControl = static_cast<IMediaControl*>(p);
        if (m->GraphBuilder->QueryInterface(IID_IMediaSeeking, &p) < 0) {
            failure = "IID_IMediaSeekingインターフェイスの取得に失敗しました";
            break;
        }
        m->MediaSeeking = static_cast<IMediaSeeking*>(p);
        ToWide(path, static_cast<UINT>(g_System.code_page), m->FileName);
        if (m->GraphBuilder->RenderFile(m->FileName, nullptr) < 0) {
            failure_text = std::string("ファイル:") + path + " が開けませんでした";
            if (!CopyToTempFile(m, path)) {
                failure = failure_text.c_str();
                break;
            }
            if (m->GraphBuilder->RenderFile(m->FileName, nullptr) < 0) {
                // Deleted here because OpenMovie frees the record after a failure without looking
                // at UsesTempFile.
                DeleteFileW(m->FileName);
                m->UsesTempFile = 0;
                failure = failure_text.c_str();
                break;
            }
        }
    } while (false);
    if (failure == nullptr) {
        m->MediaSeeking->GetStopPosition(&m->StopTime);
        // The sizes are read after RenderFile, because the renderer gets them in SetMediaType;
        // they stay 0 when it refused the format's size.
        if (width != nullptr) *width = m->Renderer->Width;
        if (height != nullptr) *height = m->Renderer->Height;
        m->Width = m->Renderer->Width;
        m->Height = m->Renderer->Height;
        return 0;
    }
    ReleaseInterfaces(m);
    WriteLogFormat("%s", failure);
    return -1;
}

int CloseMovie(int handle) {
    MovieData* m = Record(handle);
    if (m == nullptr) return -1;
    if (m->IsTheora) {
        CloseTheoraMovie(m->Theora);
        // Closed after the Theora context, whose decode thread can read from it until
        // CloseTheoraMovie has waited for its end.
        if (m->TheoraFile != 0) FileStreamClose(m->TheoraFile);
        DeleteSoundHandle(m->SoundTrack);
        m->Theora = nullptr;
        m->TheoraFile = 0;
        m->SoundTrack = -1;
        m->IsTheora = 0;
    }
    if (m->OverlayMode == 1 && m->OverlaySurface != nullptr)
        m->OverlaySurface->UpdateOverlay(nullptr, nullptr, nullptr, DDOVER_HIDE, nullptr);
    ReleaseInterfaces(m);
    m->FrameImage.pixels = nullptr;  // the renderer's buffer went with the renderer
    // Must follow the release of the graph, which can still hold the temporary file open and so
    // block its deletion.
    if (m->UsesTempFile) DeleteFileW(m->FileName);
    g_Movies.Records[handle & 0xFFFF] = nullptr;
    --g_Movies.Count;
    FreeMemory(m);
    return 0;
}

int CloseAllMovies() {
    for (int slot = 0; slot < kMaxMovies; ++slot)
        if (g_Movies.Records[slot] != nullptr) CloseMovie(HandleOf(slot));
    return 0;
}

const MovieData* GetMovieData(int handle) {
    return Record(handle);
}

// The callback runs inside UpdateMovieFrame, for DirectShow with the frame lock held. It must not
// close the movie, as the record is still used after it returns.
int SetMovieCallback(int handle, MovieFrameCallback callback, uint32_t user) {
    MovieData* m = Record(handle);
    if (m == nullptr) return -1;
    m->Callback = callback;
    m->CallbackData = user;
    return 0;
}

int UpdateMovieFrame(int handle, int) {
    MovieData* m = Record(handle);
    if (m == nullptr) return -1;
    if (m->IsTheora) {
        UpdateTheoraFrame(m);
    } else {
        UpdateDirectShowFrame(m);
    }
    return 0;
}

int PauseMovie(int handle, int bySystem) {
    MovieData* m = Record(handle);
    if (m == nullptr) return -1;
    if (m->StoppedFlag == 1) return 0;
    if (m->IsTheora) {
        StopSoundHandle(m->SoundTrack);
        // Needs StoppedFlag still 0, as a stopped Theora movie no longer steps its frames; the
        // movie thus halts on the frame due now.
        UpdateMovieFrame(handle, 0);
    } else {
        if (m->MediaControl == nullptr) return 0;
        m->MediaControl->Pause();
    }
    m->StoppedFlag = 1;
    if (bySystem == 0) m->ResumeFlag = 0;
    return 0;
}

int PauseAllMovies() {
    for (int slot = 0; slot < kMaxMovies; ++slot)
        if (g_Movies.Records[slot] != nullptr) PauseMovie(HandleOf(slot), 1);
    return 0;
}

int ResumeAllMovies() {
    for (int slot = 0; slot < kMaxMovies; ++slot) {
        MovieData* m = g_Movies.Records[slot];
        if (m == nullptr || m->StoppedFlag != 1 || m->ResumeFlag != 1) continue;
        const int play_type = m->PlayType == 0 ? 1 : m->PlayType;
        if (m->IsTheora) {
            TheoraMovieInfo info{};
            GetTheoraMovieInfo(m->Theora, &info);
            // The start is moved back by the time already played, so the clock resumes at the same
            // frame: at 25 frames a second, frame 50 puts it 2,000,000 microseconds before now.
            m->StartTime =
                int64_t(ReadTickMicroseconds(0)) -
                DoubleToInt(1000000.0 / info.FrameRate * GetTheoraMovieCurrentFrame(m->Theora));
            PlaySoundHandle(m->SoundTrack, play_type, 0);
        } else if (m->MediaControl != nullptr) {
            m->MediaControl->Run();
        }
        m->StoppedFlag = 0;
        m->PlayType = play_type;
        m->ResumeFlag = 1;
    }
    return 0;
}

int RestoreAllMovies() {
    return 0;
}
