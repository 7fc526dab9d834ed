// MCI: the "sequencer" device, which plays Standard MIDI files through a FluidSynth synth with
// the General MIDI sound font of timgm6mb-soundfont. The synth is one more voice of the
// platform's audio mixer: it renders only when the mixer asks for samples, so a play runs on the
// mixer's clock (on the scripted host, the virtual clock) and its end is found while mixing.
// mciSendCommandA itself is declared with winmm, which exports it; so is midiOutSetVolume, which
// scales the synth's output and is defined here.
//
// Commands: MCI_OPEN (MCI_OPEN_TYPE "sequencer" and MCI_OPEN_ELEMENT, a file that must be a
// Standard MIDI file), MCI_STATUS (MCI_STATUS_ITEM with MCI_SEQ_STATUS_PORT), MCI_PLAY (from
// the start, with or without MCI_FROM 0; after a play has ended, a play without MCI_FROM is
// over at once), MCI_STOP (which does not keep the position) and MCI_CLOSE. One sequencer may
// be open at a time. With MCI_NOTIFY, MM_MCINOTIFY (wParam the MCI_NOTIFY_* code, lParam the device
// id) is posted to the window in dwCallback: at once for the other commands; for a play when it
// ends (successful), is stopped or closed (aborted) or is replaced by another play (superseded).
//
// Switch (host::SetSwitch): "mci.sequencer_port" the MIDI port that MCI_SEQ_STATUS_PORT
// reports (default 0xFFFF, the MIDI mapper).
#pragma once

#include <cstdint>

#include "platform/win32/types.h"
#include "platform/win32/winmm/winmm.h"

#define MCI_OPEN 0x0803u
#define MCI_CLOSE 0x0804u
#define MCI_PLAY 0x0806u
#define MCI_STOP 0x0808u
#define MCI_STATUS 0x0814u

#define MCI_NOTIFY 0x00000001u
#define MCI_WAIT 0x00000002u
#define MCI_FROM 0x00000004u
#define MCI_TO 0x00000008u
#define MCI_OPEN_SHAREABLE 0x00000100u
#define MCI_OPEN_ELEMENT 0x00000200u
#define MCI_OPEN_ALIAS 0x00000400u
#define MCI_OPEN_ELEMENT_ID 0x00000800u
#define MCI_OPEN_TYPE_ID 0x00001000u
#define MCI_OPEN_TYPE 0x00002000u
#define MCI_STATUS_ITEM 0x00000100u

#define MCI_SEQ_STATUS_PORT 0x00004003u
#define MIDI_MAPPER 0xFFFFu

#define MCI_NOTIFY_SUCCESSFUL 0x0001u
#define MCI_NOTIFY_SUPERSEDED 0x0002u
#define MCI_NOTIFY_ABORTED 0x0004u
#define MCI_NOTIFY_FAILURE 0x0008u

#define MCIERR_INVALID_DEVICE_ID (MCIERR_BASE + 1)
#define MCIERR_UNRECOGNIZED_COMMAND (MCIERR_BASE + 5)
#define MCIERR_INVALID_DEVICE_NAME (MCIERR_BASE + 7)
#define MCIERR_OUT_OF_MEMORY (MCIERR_BASE + 8)
#define MCIERR_DEVICE_OPEN (MCIERR_BASE + 9)
#define MCIERR_CANNOT_LOAD_DRIVER (MCIERR_BASE + 10)
#define MCIERR_MISSING_PARAMETER (MCIERR_BASE + 17)
#define MCIERR_UNSUPPORTED_FUNCTION (MCIERR_BASE + 18)
#define MCIERR_FILE_NOT_FOUND (MCIERR_BASE + 19)
#define MCIERR_OUTOFRANGE (MCIERR_BASE + 26)
#define MCIERR_FLAGS_NOT_COMPATIBLE (MCIERR_BASE + 28)
#define MCIERR_INVALID_FILE (MCIERR_BASE + 40)
#define MCIERR_NULL_PARAMETER_BLOCK (MCIERR_BASE + 41)

#pragma pack(push, 4)
struct MCI_GENERIC_PARMS {
    DWORD_PTR dwCallback;
};
struct MCI_OPEN_PARMSA {
    DWORD_PTR dwCallback;
    MCIDEVICEID wDeviceID;
    LPCSTR lpstrDeviceType;
    LPCSTR lpstrElementName;
    LPCSTR lpstrAlias;
};
struct MCI_PLAY_PARMS {
    DWORD_PTR dwCallback;
    DWORD dwFrom;
    DWORD dwTo;
};
struct MCI_STATUS_PARMS {
    DWORD_PTR dwCallback;
    DWORD_PTR dwReturn;
    DWORD dwItem;
    DWORD dwTrack;
};
#pragma pack(pop)

namespace mci {

// The mixer's side. Renders the open sequencer's next `frames` stereo frames at `rate` Hz into
// `out` (interleaved left, right; full scale 1.0) and finds the end of a play. Returns false,
// leaving `out` untouched, when the synth is silent (nothing open, nothing sounding), so an idle
// device costs nothing, and while a command is running on another thread. Runs on whichever
// thread mixes.
bool RenderSequencer(float* out, int frames, int rate);

// The sample rate the synth is made for (the mixer sets it when its output opens; 44100 until
// then). A synth made for another rate is made again at the next open.
void SetSequencerRate(int rate);

// True while a play is running (for tests and the mixer's own checks).
bool SequencerPlaying();

}  // namespace mci
