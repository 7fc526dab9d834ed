#include <fluidsynth.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <vector>

#include "platform/audio/mixer.h"
#include "platform/host/host.h"
#include "platform/mci/mci.h"
#include "platform/mci/midi_file.h"
#include "platform/win32/files/files.h"
#include "platform/win32/kernel/kernel.h"
#include "platform/win32/user/user.h"

namespace {

constexpr const char* kSoundFontPath = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr int kDefaultRate = 44100;
constexpr DWORD kFullVolume = 0xFFFFFFFFu;

// The one sequencer. The synth outlives every device: loading the sound font costs a tenth of
// a second, so it is loaded once and kept for the process.
struct Sequencer {
    std::mutex mutex;  // taken by the commands and by the mixer's render
    int wanted_rate = kDefaultRate;
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    int synth_rate = 0;

    bool open = false;
    MCIDEVICEID device = 0;
    MCIDEVICEID last_device = 0;
    std::vector<uint8_t> midi;
    fluid_player_t* player = nullptr;  // one per play; gone at the play's end or stop
    bool playing = false;
    bool at_end = false;
    HWND notify_window = nullptr;  // the pending notification of the running play
    bool notify_pending = false;
    // midiOutSetVolume's value: left in the low word, right in the high word.
    std::atomic<DWORD> volume{kFullVolume};
};

Sequencer& State() {
    static Sequencer* s = new Sequencer();
    return *s;
}

void Notify(HWND window, UINT code, MCIDEVICEID device) {
    if (window != nullptr) PostMessageA(window, MM_MCINOTIFY, code, static_cast<LPARAM>(device));
}

HWND CallbackWindow(DWORD_PTR param_block) {
    if (param_block == 0) return nullptr;
    return reinterpret_cast<HWND>(
        reinterpret_cast<const MCI_GENERIC_PARMS*>(param_block)->dwCallback);
}

// The play's own notification goes out with `code` and is no longer pending.
void EndPendingNotify(Sequencer& s, UINT code) {
    if (!s.notify_pending) return;
    s.notify_pending = false;
    Notify(s.notify_window, code, s.device);
}

void DropSynth(Sequencer& s) {
    if (s.synth != nullptr) delete_fluid_synth(s.synth);
    if (s.settings != nullptr) delete_fluid_settings(s.settings);
    s.synth = nullptr;
    s.settings = nullptr;
    s.synth_rate = 0;
}

bool EnsureSynth(Sequencer& s) {
    if (s.synth != nullptr && s.synth_rate == s.wanted_rate) return true;
    DropSynth(s);
    for (int level = FLUID_PANIC; level <= FLUID_DBG; ++level)
        fluid_set_log_function(level, nullptr, nullptr);
    s.settings = new_fluid_settings();
    if (s.settings == nullptr) return false;
    fluid_settings_setnum(s.settings, "synth.sample-rate", s.wanted_rate);
    fluid_settings_setint(s.settings, "synth.lock-memory", 0);
    fluid_settings_setint(s.settings, "synth.cpu-cores", 1);
    // Dry: a stop is silent at once, and rendering costs less.
    fluid_settings_setint(s.settings, "synth.reverb.active", 0);
    fluid_settings_setint(s.settings, "synth.chorus.active", 0);
    // The player must advance with the samples rendered, never on a timer thread of its own.
    fluid_settings_setstr(s.settings, "player.timing-source", "sample");
    s.synth = new_fluid_synth(s.settings);
    if (s.synth == nullptr || fluid_synth_sfload(s.synth, kSoundFontPath, 1) == FLUID_FAILED) {
        DropSynth(s);
        return false;
    }
    s.synth_rate = s.wanted_rate;
    return true;
}

// The player's status stays "playing" after the last event, so the end is where the tick count
// reaches the file's length. Asked after a render only: the file is parsed by the first one.
bool PlayerAtEnd(fluid_player_t* player) {
    return fluid_player_get_status(player) == FLUID_PLAYER_DONE ||
           fluid_player_get_current_tick(player) >= fluid_player_get_total_ticks(player);
}

void DropPlayer(Sequencer& s) {
    if (s.player != nullptr) delete_fluid_player(s.player);
    s.player = nullptr;
}

// Silence within a few samples (the synth's own short fade), and channels as after power-on.
// The player goes too: a stopped one would replay the notes it had started.
void StopSound(Sequencer& s) {
    DropPlayer(s);
    s.playing = false;
    if (s.synth != nullptr) {
        // In this order: a reset after the cut lets the voices sound on.
        fluid_synth_system_reset(s.synth);
        fluid_synth_all_sounds_off(s.synth, -1);
    }
}

bool ReadElement(const char* path, std::vector<uint8_t>* out) {
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD high = 0;
    DWORD size = GetFileSize(file, &high);
    bool ok = size != INVALID_FILE_SIZE && high == 0;
    if (ok) {
        out->resize(size);
        DWORD got = 0;
        ok = size == 0 || (ReadFile(file, out->data(), size, &got, nullptr) && got == size);
    }
    CloseHandle(file);
    return ok;
}

MCIERROR Open(Sequencer& s, DWORD_PTR flags, MCI_OPEN_PARMSA* parms) {
    if (parms == nullptr) return MCIERR_NULL_PARAMETER_BLOCK;
    if ((flags & (MCI_OPEN_TYPE_ID | MCI_OPEN_ELEMENT_ID | MCI_OPEN_ALIAS | MCI_OPEN_SHAREABLE |
                  MCI_WAIT)) != 0)
        return MCIERR_FLAGS_NOT_COMPATIBLE;
    if ((flags & MCI_OPEN_TYPE) == 0 || parms->lpstrDeviceType == nullptr ||
        strcasecmp(parms->lpstrDeviceType, "sequencer") != 0)
        return MCIERR_INVALID_DEVICE_NAME;
    if ((flags & MCI_OPEN_ELEMENT) == 0 || parms->lpstrElementName == nullptr)
        return MCIERR_MISSING_PARAMETER;
    if (s.open) return MCIERR_DEVICE_OPEN;
    std::vector<uint8_t> midi;
    if (!ReadElement(parms->lpstrElementName, &midi)) return MCIERR_FILE_NOT_FOUND;
    if (!mci::IsStandardMidiFile(midi.data(), midi.size())) return MCIERR_INVALID_FILE;
    if (!EnsureSynth(s)) return MCIERR_CANNOT_LOAD_DRIVER;
    s.midi = std::move(midi);
    s.open = true;
    s.device = ++s.last_device;
    if (s.device == 0) s.device = ++s.last_device;
    s.playing = false;
    s.at_end = false;
    s.notify_pending = false;
    parms->wDeviceID = s.device;
    return 0;
}

MCIERROR Status(Sequencer& s, DWORD_PTR flags, MCI_STATUS_PARMS* parms) {
    if (parms == nullptr) return MCIERR_NULL_PARAMETER_BLOCK;
    if ((flags & MCI_STATUS_ITEM) == 0) return MCIERR_MISSING_PARAMETER;
    if (parms->dwItem != MCI_SEQ_STATUS_PORT) return MCIERR_UNSUPPORTED_FUNCTION;
    parms->dwReturn = static_cast<DWORD>(host::GetSwitch("mci.sequencer_port", MIDI_MAPPER));
    return 0;
}

MCIERROR Play(Sequencer& s, DWORD_PTR flags, const MCI_PLAY_PARMS* parms) {
    if ((flags & (MCI_TO | MCI_WAIT)) != 0) return MCIERR_FLAGS_NOT_COMPATIBLE;
    if ((flags & (MCI_FROM | MCI_NOTIFY)) != 0 && parms == nullptr)
        return MCIERR_NULL_PARAMETER_BLOCK;
    // Only the start is a position this device can seek to.
    const bool from_start = (flags & MCI_FROM) != 0;
    if (from_start && parms->dwFrom != 0) return MCIERR_OUTOFRANGE;
    EndPendingNotify(s, MCI_NOTIFY_SUPERSEDED);
    if ((flags & MCI_NOTIFY) != 0) {
        s.notify_window = reinterpret_cast<HWND>(parms->dwCallback);
        s.notify_pending = true;
    }
    if (!from_start && s.at_end) {
        // A play from the end is over at once.
        EndPendingNotify(s, MCI_NOTIFY_SUCCESSFUL);
        return 0;
    }
    if (!from_start && s.playing) return 0;
    StopSound(s);
    s.at_end = false;
    s.player = new_fluid_player(s.synth);
    if (s.player == nullptr ||
        fluid_player_add_mem(s.player, s.midi.data(), s.midi.size()) != FLUID_OK ||
        fluid_player_play(s.player) != FLUID_OK) {
        DropPlayer(s);
        s.notify_pending = false;
        return MCIERR_OUT_OF_MEMORY;
    }
    s.playing = true;
    return 0;
}

MCIERROR Stop(Sequencer& s) {
    if (s.playing) {
        StopSound(s);
        EndPendingNotify(s, MCI_NOTIFY_ABORTED);
    }
    return 0;
}

MCIERROR Close(Sequencer& s) {
    Stop(s);
    EndPendingNotify(s, MCI_NOTIFY_ABORTED);
    // A play that ended by itself left its last notes ringing out: they go with the device.
    StopSound(s);
    s.open = false;
    s.midi.clear();
    s.at_end = false;
    return 0;
}

}  // namespace

MCIERROR WINAPI mciSendCommandA(MCIDEVICEID IDDevice, UINT uMsg, DWORD_PTR fdwCommand,
                                DWORD_PTR dwParam) {
    Sequencer& s = State();
    // The mixer renders the synth under the same lock: no sound is pulled in here.
    host::AudioPullsHeld held;
    std::lock_guard<std::mutex> lock(s.mutex);
    MCIERROR result;
    MCIDEVICEID device = IDDevice;
    if (uMsg == MCI_OPEN) {
        result = Open(s, fdwCommand, reinterpret_cast<MCI_OPEN_PARMSA*>(dwParam));
        device = s.device;
    } else if (uMsg != MCI_STATUS && uMsg != MCI_PLAY && uMsg != MCI_STOP && uMsg != MCI_CLOSE) {
        result = MCIERR_UNRECOGNIZED_COMMAND;
    } else if (!s.open || IDDevice != s.device) {
        result = MCIERR_INVALID_DEVICE_ID;
    } else if (uMsg == MCI_STATUS) {
        result = Status(s, fdwCommand, reinterpret_cast<MCI_STATUS_PARMS*>(dwParam));
    } else if (uMsg == MCI_PLAY) {
        // A play notifies when it ends, not here.
        return Play(s, fdwCommand, reinterpret_cast<const MCI_PLAY_PARMS*>(dwParam));
    } else if (uMsg == MCI_STOP) {
        result = Stop(s);
    } else {
        result = Close(s);
    }
    if (result == 0 && (fdwCommand & MCI_NOTIFY) != 0)
        Notify(CallbackWindow(dwParam), MCI_NOTIFY_SUCCESSFUL, device);
    return result;
}

MMRESULT WINAPI midiOutSetVolume(HMIDIOUT hmo, DWORD dwVolume) {
    const auto device = reinterpret_cast<uintptr_t>(hmo);
    if (device != 0 && device != MIDI_MAPPER) return MMSYSERR_INVALHANDLE;
    // Taken by the next block the mixer renders; no lock, so a play's render never waits.
    State().volume.store(dwVolume);
    return MMSYSERR_NOERROR;
}

namespace mci {

bool RenderSequencer(float* out, int frames, int rate) {
    Sequencer& s = State();
    // A command holds the lock for a moment, the first open while the sound font loads (a
    // tenth of a second): the mix never waits for it; the synth just sits this block out.
    std::unique_lock<std::mutex> lock(s.mutex, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    if (s.synth == nullptr || frames <= 0 || rate != s.synth_rate) return false;
    if (!s.playing && fluid_synth_get_active_voice_count(s.synth) == 0) return false;
    fluid_synth_write_float(s.synth, frames, out, 0, 2, out, 1, 2);
    if (const DWORD volume = s.volume.load(); volume != kFullVolume) {
        const float left = static_cast<float>(volume & 0xFFFF) / 65535.0f;
        const float right = static_cast<float>(volume >> 16) / 65535.0f;
        for (int i = 0; i < frames; ++i) {
            out[2 * i] *= left;
            out[2 * i + 1] *= right;
        }
    }
    if (s.playing && PlayerAtEnd(s.player)) {
        DropPlayer(s);
        s.playing = false;
        s.at_end = true;
        EndPendingNotify(s, MCI_NOTIFY_SUCCESSFUL);
    }
    return true;
}

void SetSequencerRate(int rate) {
    Sequencer& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (rate > 0) s.wanted_rate = rate;
}

bool SequencerPlaying() {
    Sequencer& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.playing;
}

}  // namespace mci

namespace {
// The synth sounds as a voice of the mixer, on its clock.
const audio::RenderedVoiceRegistration g_mixer_voice({mci::RenderSequencer, mci::SetSequencerRate});
}  // namespace
