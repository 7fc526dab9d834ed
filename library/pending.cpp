#include "library/pending.h"

#include <cstring>

#include "library/system/log.h"
#include "library/system/system_data.h"

#define PLACEHOLDER __attribute__((weak))

PLACEHOLDER int SetupTheoraYuvTables() { return 0; }
PLACEHOLDER int UpdateAllSamplePlayers() { return -1; }
PLACEHOLDER int RestoreAllMovies() { return 0; }
PLACEHOLDER int PauseAllMovies() { return 0; }
PLACEHOLDER int ResumeAllMovies() { return 0; }

PLACEHOLDER int DeleteAllSampleBuffers() { return IsSoundStarted() ? 0 : -1; }
PLACEHOLDER int DeleteAllSamplePlayers() { return IsSoundStarted() ? 0 : -1; }
PLACEHOLDER int FinishSoundCaptureFile() { return -1; }



// ---- Needed by the main window, its procedure, the window modes and the keyboard.
#include "library/system/frame.h"
#include "library/system/memory.h"
#include "library/system/system_data.h"



PLACEHOLDER int OpenMovie(const char*, int*, int*, int) { return -1; }
PLACEHOLDER int CloseMovie(int) { return -1; }
PLACEHOLDER const MovieData* GetMovieData(int) { return nullptr; }
PLACEHOLDER int SetMovieCallback(int, void (*)(const MovieData*, uint32_t), uint32_t) { return -1; }
PLACEHOLDER int UpdateMovieFrame(int, int) { return 0; }

PLACEHOLDER void FatalErrorExit(const char*) { ExitProcess(static_cast<UINT>(-1)); }

// The converter's DirectShow source refuses every stream.
struct SoundConverter;
PLACEHOLDER int ConvertMp3ToPcm(SoundConverter*) { return -1; }
