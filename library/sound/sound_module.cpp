// The sound module's start-up and shut-down.
#include "library/sound/sound_module.h"

#include <atomic>

#include "library/sound/music_handles.h"
#include "library/sound/sample_handles.h"
#include "library/sound/sound_converter.h"
#include "library/sound/sound_handles.h"
#include "library/sound/sound_play.h"
#include "library/sound/stream_sound.h"
#include "library/system/base_helpers.h"
#include "library/system/log.h"
#include "library/system/message_pump.h"
#include "library/system/system_data.h"

// Start-up builds DirectSound in layers: the lock, the device object, the primary buffer, the
// looping silent buffer, the empty lists, and last the refill thread that works on them. A failure
// up to the primary buffer undoes the device object and returns -1, while later failures are only
// logged. Shut-down goes the other way: it stops the thread first, then deletes handles, lock,
// buffers and device. The state is shared through this one global, and the non-null DirectSound
// pointer in it is what marks the module as started.
SoundModuleState g_Sound = {};
int32_t g_OggOutputSampleBytes = 2;

namespace {

// Who holds the sound lock, so that shut-down knows whether the refill thread can be inside
// a pass (it cannot while this thread holds the lock).
std::atomic<DWORD> g_SoundLockOwner{0};
int g_SoundLockDepth = 0;  // changed only by the owner

const char* YesNo(DWORD flags, DWORD flag) {
    return (flags & flag) != 0 ? "OK" : "NO";
}

// Clearing the pointer is what turns the module back to "not started". There is no null test, so
// callers must hold a live object.
void ReleaseDirectSound() {
    g_Sound.DirectSound->Release();
    g_Sound.DirectSound = nullptr;
}

// Takes the pointer by reference so the global itself becomes null. A null buffer is accepted
// because the silent buffer is optional and may never have been made.
void ReleaseBuffer(IDirectSoundBuffer*& buffer) {
    if (buffer == nullptr) return;
    buffer->Stop();
    buffer->Release();
    buffer = nullptr;
}

// Asks for the best output the device reports, up to 44100 Hz 16-bit stereo. A refusal is only
// logged, and the primary buffer then keeps the format it had.
void SetUpPrimaryFormat() {
    DSCAPS caps{};
    caps.dwSize = sizeof(caps);
    g_Sound.DirectSound->GetCaps(&caps);
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = (caps.dwFlags & DSCAPS_PRIMARYSTEREO) ? 2 : 1;
    format.wBitsPerSample = (caps.dwFlags & DSCAPS_PRIMARY16BIT) ? 16 : 8;
    // The lower of the device's maximum and 44100: a maximum of 22050 gives 22050, a maximum of
    // 96000 gives 44100.
    format.nSamplesPerSec =
        caps.dwMaxSecondarySampleRate < 44100 ? caps.dwMaxSecondarySampleRate : 44100;
    // Derived from the fields above, so it must follow them: 16-bit stereo gives 16 / 8 * 2 = 4
    // bytes a frame, and 4 * 44100 = 176400 bytes a second.
    format.nBlockAlign = static_cast<WORD>(format.wBitsPerSample / 8 * format.nChannels);
    format.nAvgBytesPerSec = format.nBlockAlign * format.nSamplesPerSec;
    format.cbSize = 0;
    if (FAILED(g_Sound.PrimaryBuffer->SetFormat(&format)))
        WriteLog("DirectSoundのプライマリサウンドバッファのフォーマット設定に失敗しました\n");
}

// Optional step: each failure leaves SilentSoundBuffer null and start-up goes on without it.
void StartSilentBuffer() {
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = 44100;
    format.wBitsPerSample = 16;
    format.nBlockAlign = 4;
    format.nAvgBytesPerSec = 176400;
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof(desc);
    // Global focus keeps the loop running when another program's window is in front.
    desc.dwFlags =
        (g_Sound.SoftwareBufferOption ? DSBCAPS_LOCSOFTWARE : DSBCAPS_STATIC) | DSBCAPS_GLOBALFOCUS;
    // 100 frames of 4 bytes are 400 bytes; looping makes that length enough for any duration.
    desc.dwBufferBytes = 100 * format.nBlockAlign;
    desc.lpwfxFormat = &format;
    if (FAILED(
            g_Sound.DirectSound->CreateSoundBuffer(&desc, &g_Sound.SilentSoundBuffer, nullptr))) {
        g_Sound.SilentSoundBuffer = nullptr;
        WriteLog("無音バッファの作成に失敗しました");
        return;
    }
    void *span1 = nullptr, *span2 = nullptr;
    DWORD bytes1 = 0, bytes2 = 0;
    if (FAILED(g_Sound.SilentSoundBuffer->Lock(0, desc.dwBufferBytes, &span1, &bytes1, &span2,
                                               &bytes2, 0))) {
        WriteLog("無音バッファのロックに失敗しました");
        g_Sound.SilentSoundBuffer->Release();
        g_Sound.SilentSoundBuffer = nullptr;
        return;
    }
    // The memory of a new buffer is not promised to be silent, so it is zeroed before the loop
    // starts. The lock may hand out the range in two pieces, the second null when it is not
    // needed.
    FillBytes(span1, 0, bytes1);
    if (span2 != nullptr) FillBytes(span2, 0, bytes2);
    g_Sound.SilentSoundBuffer->Unlock(span1, bytes1, span2, bytes2);
    g_Sound.SilentSoundBuffer->Play(0, 0, DSBPLAY_LOOPING);
}

// Only writes to the log and changes no module state. The indent is raised twice, so each early
// return has to lower it twice as well.
void LogDeviceReport() {
    IncreaseLogIndent();
    DSCAPS caps{};
    caps.dwSize = sizeof(caps);
    g_Sound.DirectSound->GetCaps(&caps);
    WriteLog("DirectSound デバイスを列挙します\n");
    IncreaseLogIndent();
    // The enumeration function is looked up at run time, so a missing library or export costs only
    // the rest of the report and start-up still succeeds. The reference taken here is given back
    // on each later path.
    HMODULE dll = LoadLibraryA("DSOUND.DLL");
    if (dll == nullptr) {
        WriteLog("DSOUND.DLL のロードに失敗しました\n");
        DecreaseLogIndent();
        DecreaseLogIndent();
        return;
    }
    auto enumerate = reinterpret_cast<decltype(&DirectSoundEnumerateA)>(
        GetProcAddress(dll, "DirectSoundEnumerateA"));
    if (enumerate == nullptr) {
        FreeLibrary(dll);
        WriteLog("DirectSound デバイスの列挙用関数のポインタ取得に失敗しました\n");
        DecreaseLogIndent();
        DecreaseLogIndent();
        return;
    }
    // The callback runs inside this call, so the inner indent covers exactly the device lines.
    enumerate(&DirectSoundDeviceEnumProc, nullptr);
    DecreaseLogIndent();
    WriteLogFormat("最大サンプリングレート:%.2fKHz 最小サンプリングレート:%.2fKHz ",
                   static_cast<double>(caps.dwMaxSecondarySampleRate) / 1000,
                   static_cast<double>(caps.dwMinSecondarySampleRate) / 1000);
    WriteLogFormat("総サウンドメモリ領域:%.2fKB 空きサウンドメモリ領域:%.2fKB \n",
                   static_cast<double>(caps.dwTotalHwMemBytes) / 1024,
                   static_cast<double>(caps.dwFreeHwMemBytes) / 1024);
    WriteLog("利用可能サンプリング精度\n");
    WriteLogFormat(" プライマリ １６bit = %s  ８bit = %s ",
                   YesNo(caps.dwFlags, DSCAPS_PRIMARY16BIT),
                   YesNo(caps.dwFlags, DSCAPS_PRIMARY8BIT));
    WriteLogFormat(" セカンダリ １６bit = %s  ８bit = %s \n",
                   YesNo(caps.dwFlags, DSCAPS_SECONDARY16BIT),
                   YesNo(caps.dwFlags, DSCAPS_SECONDARY8BIT));
    WriteLog("利用可能チャンネル\n");
    WriteLogFormat(" プライマリ MONO = %s  STEREO = %s ", YesNo(caps.dwFlags, DSCAPS_PRIMARYMONO),
                   YesNo(caps.dwFlags, DSCAPS_PRIMARYSTEREO));
    WriteLogFormat(" セカンダリ MONO = %s  STEREO = %s \n",
                   YesNo(caps.dwFlags, DSCAPS_SECONDARYMONO),
                   YesNo(caps.dwFlags, DSCAPS_SECONDARYSTEREO));
    DecreaseLogIndent();
    FreeLibrary(dll);
}

// With one processor or a failed creation the handle stays null, which StopRefillThread takes as
// "nothing to wait for".
void StartRefillThread() {
    g_Sound.SoundRefillThread = nullptr;
    if (g_System.processor_count <= 1) return;
    // Created suspended so that the handle, the id and the priority are all in place before the
    // thread runs its first instruction.
    g_Sound.SoundRefillThread = CreateThread(nullptr, 0, &SoundUpdateThreadProc, nullptr,
                                             CREATE_SUSPENDED, &g_Sound.SoundRefillThreadId);
    if (g_Sound.SoundRefillThread == nullptr) return;
    SetThreadPriority(g_Sound.SoundRefillThread, THREAD_PRIORITY_TIME_CRITICAL);
    ResumeThread(g_Sound.SoundRefillThread);
}

int ReadStopWord() {
    return __atomic_load_n(&g_Sound.SoundThreadStopWord, __ATOMIC_SEQ_CST);
}

// A failed query counts as ended; otherwise the wait in StopRefillThread could go on for ever over
// a handle that tells nothing.
bool ThreadHasEnded(HANDLE thread) {
    DWORD code = STILL_ACTIVE;
    return !GetExitCodeThread(thread, &code) || code != STILL_ACTIVE;
}

// Asks the refill thread to stop and waits for its answer. True once it has answered (or
// ended); false when it cannot answer: this thread holds the lock a pass needs (a fatal error
// raised under it), or is the refill thread itself (a fatal error inside a pass).
bool StopRefillThread() {
    HANDLE thread = g_Sound.SoundRefillThread;
    if (thread == nullptr) return true;
    // The thread cannot wait for its own answer. The stop word is not written on this path.
    if (GetCurrentThreadId() == g_Sound.SoundRefillThreadId) return false;
    // Written before the lock test, so the thread is told to stop even when this function cannot
    // stay for the answer.
    __atomic_store_n(&g_Sound.SoundThreadStopWord, 1, __ATOMIC_SEQ_CST);
    // Holding the lock, this thread keeps the refill out of a pass already; the thread may be
    // waiting for that very lock, so no wait for its answer could end.
    if (g_SoundLockOwner.load() == GetCurrentThreadId()) return false;
    // Window messages are served during the wait, so the window does not freeze. A nonzero result
    // from the pump ends this loop but not the wait.
    bool alive = ProcessWindowMessages() == 0;
    while (alive && ReadStopWord() == 1) {
        Sleep(2);
        alive = ProcessWindowMessages() == 0;
    }
    // The pump may report the end of the program first (a closed window): the state the
    // thread reads is deleted next, so its answer is still awaited, without pumping.
    while (ReadStopWord() == 1 && !ThreadHasEnded(thread)) Sleep(2);
    // Closing the handle does not end the thread, it only drops this reference; the null handle
    // makes a later stop return at once.
    CloseHandle(thread);
    g_Sound.SoundRefillThread = nullptr;
    g_Sound.SoundRefillThreadId = 0;
    return true;
}

}  // namespace

// Owner and depth are written only after the section is entered, so the holder alone changes them.
// Nested calls by the same thread just deepen the count: two locks need two unlocks.
void LockSound() {
    EnterCriticalSection(&g_Sound.SoundLock);
    g_SoundLockOwner = GetCurrentThreadId();
    ++g_SoundLockDepth;
}

// The owner is cleared before the section is left; done afterwards, it could wipe out the id of
// the thread that entered next.
void UnlockSound() {
    if (--g_SoundLockDepth == 0) g_SoundLockOwner = 0;
    LeaveCriticalSection(&g_Sound.SoundLock);
}

// The order matters: the lists must be ready before the refill thread starts, and the cooperative
// level must be set before the primary format.
int InitializeDirectSound() {
    if (g_Sound.DirectSound != nullptr) return -1;
    // The flag outlives a failed start, so a second try reuses the section instead of initializing
    // it twice.
    if (!g_Sound.SoundLockCreated) {
        InitializeCriticalSection(&g_Sound.SoundLock);
        g_Sound.SoundLockCreated = 1;
    }
    if (g_Acm.Library == nullptr) LoadAcmEntryPoints();

    WriteLog("DirectSound の初期化を行います\n");
    WriteLog("DirectSound インターフェースの取得を行います....  ");
    auto create = g_System.ole32.CoCreateInstance;
    if (create == nullptr || FAILED(create(CLSID_DirectSound, nullptr, CLSCTX_ALL, IID_IDirectSound,
                                           reinterpret_cast<void**>(&g_Sound.DirectSound)))) {
        g_Sound.DirectSound = nullptr;
        return WriteLog("DirectSoundインターフェースの作成に失敗しました\n");
    }
    WriteLog("成功\n");

    WriteLog("引き続きインターフェースの初期化処理...  ");
    // An object made through CoCreateInstance has to be initialized before other use; null selects
    // the default device.
    if (HRESULT hr = g_Sound.DirectSound->Initialize(nullptr); FAILED(hr)) {
        WriteLog("初期化に失敗しました\n");
        WriteLogFormat("エラーコード %x", static_cast<unsigned>(hr));
        ReleaseDirectSound();
        return -1;
    }
    WriteLog("成功\n");

    // Setting the primary buffer's format needs at least the priority level.
    if (FAILED(g_Sound.DirectSound->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY))) {
        WriteLog("DirectSoundの協調レベルの設定に失敗しました\n");
        ReleaseDirectSound();
        return -1;
    }

    // Size and format stay zero and null, as DirectSound demands for a primary buffer; the format
    // is set separately afterwards.
    DSBUFFERDESC primary{};
    primary.dwSize = sizeof(primary);
    primary.dwFlags =
        DSBCAPS_PRIMARYBUFFER | (g_Sound.SoftwareBufferOption ? DSBCAPS_LOCSOFTWARE : 0);
    if (FAILED(g_Sound.DirectSound->CreateSoundBuffer(&primary, &g_Sound.PrimaryBuffer, nullptr))) {
        g_Sound.PrimaryBuffer = nullptr;
        WriteLog("DirectSoundのプライマリサウンドバッファの作成に失敗しました\n");
        ReleaseDirectSound();
        return -1;
    }
    SetUpPrimaryFormat();
    StartSilentBuffer();

    ChangeSoundCreateMode(0);
    g_OggOutputSampleBytes = 2;
    InitLinkedList(&g_Sound.StreamSoundListHead, &g_Sound.StreamSoundListTail);
    InitLinkedList(&g_Sound.SamplePlayerListHead, &g_Sound.SamplePlayerListTail);

    LogDeviceReport();

    DeleteAllSoundHandles();
    DeleteAllSampleBuffers();
    DeleteAllSamplePlayers();

    // Comes after the lists are set up and the tables are emptied, so the thread never sees them
    // half made.
    StartRefillThread();

    WriteLog("DirectSound の初期化は正常に終了しました\n");
    return 0;
}

// Can run on the refill thread or under the sound lock when a fatal error ends the program;
// StopRefillThread then returns false and the lock is left in place.
int TerminateDirectSound() {
    if (g_Sound.DirectSound == nullptr) return -1;
    // The deletions below free what a refill pass walks, so the thread has to be dealt with first.
    const bool thread_answered = StopRefillThread();

    FinishSoundCaptureFile();
    DeleteAllSoundHandles();
    DeleteAllSampleBuffers();
    DeleteAllSamplePlayers();
    DeleteAllMusicHandles();
    ResetMusicVolume();
    DeleteFileA(GetMidiTempFileName());

    // A thread that never answered may still wait for the lock: it stays, and the process is
    // ending anyway (a fatal error raised under the lock).
    if (thread_answered && g_Sound.SoundLockCreated) {
        DeleteCriticalSection(&g_Sound.SoundLock);
        g_Sound.SoundLockCreated = 0;
    }
    // The handle was deleted with the others above; keeping its number would make the next
    // PlaySingleSoundFile delete whatever sound holds it by then.
    if (g_Sound.OutputMode == 0) g_PlaySoundFileHandle = -1;

    // Buffers go before the object that created them.
    ReleaseBuffer(g_Sound.PrimaryBuffer);
    ReleaseBuffer(g_Sound.SilentSoundBuffer);
    ReleaseDirectSound();

    if (g_Acm.Library != nullptr) {
        FreeLibrary(g_Acm.Library);
        // Resetting the whole table also makes Library null, which lets the next start load the
        // entry points again.
        g_Acm = AcmEntryPoints{};
    }
    WriteLog("DirectSound の終了処理は正常に終了しました\n");
    return 0;
}

// TRUE asks DirectSound to go on to the next device; FALSE would end the list here.
BOOL DirectSoundDeviceEnumProc(GUID*, const char* description, const char* module, void*) {
    WriteLogFormat("モジュール名:%15s  ドライバ記述:%s ", module, description);
    return TRUE;
}
