// The interface fuzz target's seeds are made here: ordinary lives of each kind of handle, the
// calls before start-up and after shut-down, and the extreme arguments and null pointers that
// once crashed a call. Set DORIZ_WRITE_INTERFACE_SEEDS=1 to (re)write them into
// fuzz/corpus/interface_calls/; every run checks that the committed seeds are what these make.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "fuzz/interface_calls_input.h"
#include "tests/interface/public_function_entry.h"

using namespace interface_calls_input;

namespace {

// The target reads a function's place in doriz.h.
int Index(const char* name) {
    // A linear search by exact name. The result is a place and not a stable number, so adding,
    // removing or moving a function in the table shifts the places after it, and the committed
    // seeds that call those functions no longer match and have to be written again.
    for (int i = 0; i < kPublicFunctionsCount; ++i)
        if (std::strcmp(kPublicFunctions[i].name, name) == 0) return i;
    // The failure does not stop the test: the seed goes on with place 0, so one run reports each
    // wrong name.
    ADD_FAILURE() << name << " is not in doriz.h";
    return 0;
}

// Builds one input as a chain of calls: each call is named first and its arguments follow in the
// order the function takes them. The bytes gather in the writer itself, so the scenarios below can
// drop what a chain returns and hand back the writer at the end.
class Seed : public Writer {
  public:
    // The flags hold for the whole input and combine with |, as in kSoftwareDrawing | kDesktop16;
    // 0 sets none of them.
    explicit Seed(uint8_t flags) : Writer(flags) {}
    // Hides the base class's Call, which takes a place, so the base must be named in full inside.
    // It returns the Seed, so arguments can be chained straight on.
    Seed& Call(const char* name) {
        Writer::Call(Index(name));
        return *this;
    }
    Seed& Start() { return Call("StartUpLibrary"); }
    Seed& ShutDown() { return Call("ShutDownLibrary"); }
};

// Graphs and fonts made, drawn, deleted, then drawn and deleted again, forged, and used after
// shut-down.
Seed GraphLives(uint8_t flags) {
    // Handle(n) means the nth handle the seed has made, counted from 0 over all kinds: here the
    // picture is 0, its part 1 and the font 2. A new call that makes a handle, put in before
    // these, shifts every later number.
    Seed w(flags);
    w.Start();
    w.Call("LoadGraphFile").File(kPicPng).Int(0);  // handle 0
    w.Call("DrawGraphAt").Int(0).Int(0).Handle(0).Int(1);
    w.Call("GetGraphSize").Handle(0).Out(true).Out(true);
    // A part of handle 0 that outlives it: the parent is deleted below and the part is drawn
    // afterwards.
    w.Call("MakeSubGraph").Int(1).Int(1).Int(4).Int(4).Handle(0);  // handle 1
    w.Call("CreateFontToHandle")
        .NullText()
        .Int(12)
        .Int(3)
        .Int(0)
        .Int(-1)
        .Int(0)
        .Int(0)
        .Int(-1)
        .Int(-1);  // handle 2
    // The picture's path serves as the text to draw.
    w.Call("DrawTextToHandle").Int(0).Int(0).File(kPicPng).U32(0x7F).Handle(2).U32(0).Int(0);
    w.Call("DeleteGraph").Handle(0).Int(0);
    w.Call("DrawGraphAt").Int(0).Int(0).Handle(0).Int(1);
    w.Call("DrawScaledGraphPart")
        .Float(0)
        .Float(0)
        .Float(9)
        .Float(9)
        .Int(0)
        .Int(0)
        .Int(4)
        .Int(4)
        .Handle(1)
        .Int(1);
    // The second delete of the same handle, which is already dead since the first one above.
    w.Call("DeleteGraph").Handle(0).Int(0);
    w.Call("DeleteFontToHandle").Handle(2);
    w.Call("DrawTextToHandle").Int(0).Int(0).File(kPicPng).U32(0x7F).Handle(2).U32(0).Int(0);
    w.Call("DrawGraphAt").Int(0).Int(0).Forged(1, 0x40).Int(1);
    w.Call("PresentBackScreen");
    w.ShutDown();
    // Handle 1 was not deleted by any call above, so shut-down alone comes between its last valid
    // state and these two uses.
    w.Call("DrawGraphAt").Int(0).Int(0).Handle(1).Int(1);
    w.Call("GetGraphSize").Handle(1).Out(true).Out(true);
    return w;
}

// Soft images and masks, made from files and by hand, and their handles crossed.
Seed SoftImagesAndMasks(uint8_t flags) {
    Seed w(flags);
    w.Start();
    w.Call("CreateSoftImage").Int(4).Int(4);  // 0
    // One pixel is set and then read back at the same place, with one of the four outputs null
    // among three real ones.
    w.Call("SetSoftImagePixel").Handle(0).Int(1).Int(1).Int(255).Int(0).Int(0).Int(255);
    w.Call("GetSoftImagePixel").Handle(0).Int(1).Int(1).Out(true).Out(true).Out(false).Out(true);
    w.Call("MakeGraphFromSoftImage").Handle(0);  // 1
    w.Call("LoadSoftImageFile").File(kPicBmp);   // 2
    w.Call("CreateMaskHandle").Int(8).Int(8);    // 3
    w.Call("SetMaskPixel").Handle(3).Int(1).Int(1).Int(1);
    w.Call("FillMaskLayer").Int(1);
    w.Call("PutMaskOnLayer").Int(0).Int(0).Handle(3).Int(0);
    // Handle 0 is a soft image and 3 a mask, so each of these two size calls gets a live handle of
    // the other kind.
    w.Call("GetMaskSize").Handle(0).Out(true).Out(true);
    w.Call("GetSoftImageSize").Handle(3).Out(true).Out(true);
    w.Call("ReleaseSoftImage").Handle(0);
    // A repeated release, followed below by a write to a mask that has been released too.
    w.Call("ReleaseSoftImage").Handle(0);
    w.Call("ReleaseMaskHandle").Handle(3);
    w.Call("SetMaskPixel").Handle(3).Int(1).Int(1).Int(1);
    w.ShutDown();
    return w;
}

// Sounds, streams and music through a device: played, stopped, deleted and played again.
Seed Sounds() {
    // Sound needs the device flag here; drawing stays at its default, as no call of this seed
    // draws.
    Seed w(kAudioDevice);
    w.Start();
    w.Call("LoadSoundFile").File(kSndWav).Int(1).Int(-1);  // 0
    w.Call("PlaySoundHandle").Handle(0).Int(1).Int(1);
    w.Call("IsSoundHandlePlaying").Handle(0);
    w.Call("SetSoundHandleVolume").Handle(0).Int(200);
    w.Call("GetSoundHandlePan").Handle(0).Out(true);
    w.Call("StopSoundHandle").Handle(0);
    w.Call("LoadStreamSoundFile").File(kSndOgg).Int(0).Int(-1).Int(0).Int(-1);  // 1
    w.Call("PlayStreamSoundHandle").Handle(1).Int(1).Int(1);
    w.Call("LoadMusicMem").File(kMusMid);  // 2
    // Gives the stream 50 ms to play, so that the time asked for next is read from a running
    // stream.
    w.Call("WaitMilliseconds").Int(50);
    w.Call("GetStreamSoundCurrentTimeMs").Handle(1);
    w.Call("PlayMusicHandle").Handle(2).Int(1);
    // Handle 2 is music, given here to the call for plain sounds.
    w.Call("PlaySoundHandle").Handle(2).Int(1).Int(1);
    w.Call("DeleteSoundHandle").Handle(0);
    w.Call("PlaySoundHandle").Handle(0).Int(1).Int(1);
    // The stream, handle 1, is not stopped or deleted on its own, so it is still held when this
    // call comes.
    w.Call("DeleteAllSoundHandles");
    w.Call("DeleteMusicHandle").Handle(2);
    w.ShutDown();
    return w;
}

// Getters and harmless settings before start-up, then the same after a start and a shut-down.
Seed Phases(uint8_t flags) {
    Seed w(flags);
    // Pass 0 runs before start-up, pass 1 after it and pass 2 after shut-down. The same calls are
    // written each time, so only the phase differs, and no shut-down is needed after the loop.
    for (int pass = 0; pass < 3; ++pass) {
        if (pass == 1) w.Start();
        if (pass == 2) w.ShutDown();
        w.Call("GetWindowModeFlag");
        w.Call("GetDisplaySize").Out(true).Out(false).Out(true);
        w.Call("GetTickMilliseconds");
        w.Call("RandomUpTo").Int(37);
        w.Call("GetHardwareActiveFlag");
        w.Call("GetDefaultFontHandle");
        w.Call("GetSoundCreateMode");
        w.Call("IsKeyDown").Int(57);
        w.Call("GetJoypadState").Int(1);
        // INT_MAX and -1 lie on either side of the 0 to 255 a colour part can hold.
        w.Call("MakeColorValue").Int(255).Int(INT_MAX).Int(-1);
        w.Call("DrawRectangle").Int(0).Int(0).Int(9).Int(9).U32(0x7F).Int(1);
        w.Call("PresentBackScreen");
    }
    return w;
}

// Files, streams over files and memory, blocks of the library's allocator, and the log.
Seed FilesAndMemory() {
    Seed w(0);
    w.Call("AllocMemory").U8(1).U8(100).File(kPicBmp).Int(7).U8(0);
    w.Call("ReallocMemory").U8(1).U8(1).U8(200).NullText().Int(0).U8(0);
    w.Call("FreeMemory").U8(1);
    w.Call("FileStreamOpen").File(kPicBmp).Int(0).Int(0).Int(0);
    // The far seek comes before the read, so that the read, the tell and the end-of-file test all
    // meet a position well past the file's data.
    w.Call("FileStreamSeek").U8(1).Int(INT_MAX).Int(0);
    w.Call("FileStreamRead").U8(1).U32(4).U32(100).Out(true);
    w.Call("FileStreamTell").U8(1);
    w.Call("FileStreamEof").U8(1);
    w.Call("FileStreamClose").U8(1);
    w.Call("MemStreamOpen").FileData(kSndWav, 1000);
    w.Call("MemStreamClose").U8(1);
    w.Call("ConvertToFullPath").File(kPicBmp).Out(true).NullText();
    w.Call("WriteLog").LongText(6);
    // Start-up comes this late on purpose of order: the allocator, stream and log calls above must
    // run in a library that has not been started.
    w.Start();
    w.Call("WriteLogFormat").Int(3).Double(1.5).LongText(5).U8(4);
    w.Call("CreateGraphFromMemoryFile").FileData(kPicBmp, 1000).NoData(0).Int(1).Int(0);
    w.Call("LoadGraphImageFile").File(kPicJpg).NoData(0).Int(0).Out(true).Int(0);
    w.Call("CreateGraphFromGraphImage").U8(2).U8(0).Int(1).Int(0).Int(0);
    w.ShutDown();
    return w;
}

// The maths with ordinary, infinite and NaN inputs.
Seed Maths() {
    Seed w(0);
    // Sixteen floats, row after row, with ones on the diagonal; its inverse is itself.
    const std::vector<float> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    w.Call("MakePerspectiveMatrix").Out(true).Float(1).Float(1).Float(100).Float(1);
    w.Call("MakeInverseMatrix").Out(true).InFloats(identity);
    w.Call("MakeInverseMatrix").Out(true).InFloats({0, 0, 0, 0});
    w.Call("MakeLookAtMatrix")
        .Out(true)
        .InFloats({0, 0, -5})
        .InFloats({0, 0, 0})
        .InFloats({0, 1, 0});
    // A vector of length 0 has no direction, and dividing by its length would be 0 / 0.
    w.Call("NormalizeVector").Out(true).InFloats({0, 0, 0});
    w.Call("TransformPoint").Out(true).InFloats({1, 2, 3}).InFloats(identity);
    w.Call("MakeOrthoMatrix").Out(true).FloatExtreme(0).FloatExtreme(1).FloatExtreme(2).Float(0);
    // The calls above only compute, so they come before start-up; the projection and the light
    // below change the library's state and come after it.
    w.Start();
    w.Call("SetProjectionMatrix").InFloats(identity);
    w.Call("CreateDirectionalLight").FloatExtreme(0).Float(0).Float(1);
    // The light is handle 0, as no call before it makes a handle. The second delete gets a dead
    // one.
    w.Call("DeleteLight").Handle(0);
    w.Call("DeleteLight").Handle(0);
    w.ShutDown();
    return w;
}

// Calls that once crashed or leaked, one kind to a seed.
Seed NullOutputs() {
    Seed w(0);
    w.Call("GetLocalDateTime").Out(false);
    w.Start();
    w.Call("FileTableGetCurrentDir").Out(false);
    w.Call("ConvertToFullPath").File(kPicBmp).Out(false).NullText();
    w.Call("GetKeyInputChar").U8(0).Int(1);
    w.Call("OpenMovie").NullText().Out(true).Out(true).Int(0);
    w.ShutDown();
    return w;
}

// Never starts the library, since these calls must cope with null in either phase. Null outputs
// and null inputs are tried apart, so that one check cannot hide the other.
Seed NullMaths() {
    Seed w(0);
    w.Call("MakeIdentityMatrix").Out(false);
    w.Call("MakeTransposedMatrix").Out(true).NullIn();
    w.Call("NormalizeVector").Out(false).InFloats({1, 2, 3});
    w.Call("SetViewMatrix").NullIn();
    return w;
}

// The library is started first, so that the extreme joypad number reaches the code behind the
// start-up check, if there is one.
Seed JoypadExtremes() {
    Seed w(0);
    w.Start();
    w.Call("GetJoypadState").Extreme(0);
    w.Call("StopJoypadVibration").Extreme(0);
    w.ShutDown();
    return w;
}

// A count of 1000 stands next to an extreme one: 1000 times anything above 2,147,483 no longer
// fits an int.
Seed DivGraphOverflow() {
    Seed w(0);
    w.Start();
    w.Call("LoadDivGraphFile")
        .File(kPicJpg)
        .Int(2)
        .Int(1000)
        .Extreme(2)
        .Int(15)
        .Int(8)
        .U8(1)
        .Int(0);
    w.ShutDown();
    return w;
}

// The stream over no data is opened before start-up; the sound is made after it, with the device
// flag set and -1 in place of the 1000 that FileData gets in other seeds.
Seed MemoryImageSizes() {
    Seed w(kAudioDevice);
    w.Call("MemStreamOpen").NoData(0).U8(1).Int(10);
    w.Start();
    w.Call("CreateSoundFromMemoryImage").FileData(kSndOgg, -1).Int(1).Int(-1);
    w.ShutDown();
    return w;
}

// The movie is left open on purpose of the case: deleting it before the shut-down would lose what
// this seed tries.
Seed MovieAtShutDown() {
    Seed w(0);
    w.Start();
    w.Call("OpenMovie").File(kMovieOgv).Out(true).Out(true).Int(0);
    w.ShutDown();
    return w;
}

// The table is chosen first, so the close and the tell run with it in place, each given 0. The
// library is never started.
Seed PlainFileZero() {
    Seed w(0);
    w.Call("SetFileFunctionTable").U8(2);
    w.Call("FileStreamClose").U8(0);
    w.Call("FileStreamTell").U8(0);
    return w;
}

// Asks for a handle with no start-up at all, so adding one would turn this into an ordinary call.
Seed KeyInputBeforeStart() {
    Seed w(0);
    w.Call("MakeKeyInputHandle").Int(10).Int(1).Int(0).Int(0);
    return w;
}

// A stream whose table the caller left empty.
Seed EmptyStreamTable() {
    Seed w(0);
    w.Start();
    w.Call("LoadGraphImageFromStream").U8(0).NoData(0).Out(true).U8(1);
    w.ShutDown();
    return w;
}

// The keys are the file names in the corpus and must differ: a map keeps the first of two equal
// keys and drops the other without a word, so that seed would be neither written nor checked.
// Graph lives and phases appear twice, with the same calls under other flags.
std::map<std::string, Seed> MakeSeeds() {
    return {
        {"graph_lives_device", GraphLives(0)},
        {"graph_lives_software16", GraphLives(kSoftwareDrawing | kDesktop16)},
        {"soft_images_and_masks", SoftImagesAndMasks(kSoftwareDrawing)},
        {"sounds", Sounds()},
        {"phases_device", Phases(0)},
        {"phases_software_sound", Phases(kSoftwareDrawing | kAudioDevice)},
        {"files_and_memory", FilesAndMemory()},
        {"maths", Maths()},
        {"null_outputs", NullOutputs()},
        {"null_maths", NullMaths()},
        {"joypad_extremes", JoypadExtremes()},
        {"div_graph_overflow", DivGraphOverflow()},
        {"memory_image_sizes", MemoryImageSizes()},
        {"movie_at_shut_down", MovieAtShutDown()},
        {"plain_file_zero", PlainFileZero()},
        {"key_input_before_start", KeyInputBeforeStart()},
        {"empty_stream_table", EmptyStreamTable()},
    };
}

}  // namespace

// Goes only by the entries of MakeSeeds, so after renaming or removing one, its old file stays in
// the corpus and has to be deleted by hand.
TEST(InterfaceFuzzSeeds, CommittedSeedsAreWhatTheWritersMake) {
    namespace fs = std::filesystem;
    // Built from the source directory, so the result does not depend on where the test is run.
    const fs::path corpus = fs::path(DORIZ_SOURCE_DIR) / "fuzz" / "corpus" / "interface_calls";
    // Being set is enough: a value of 0 or an empty one turns writing on too.
    const bool write = std::getenv("DORIZ_WRITE_INTERFACE_SEEDS") != nullptr;
    for (const auto& [name, writer] : MakeSeeds()) {
        const std::vector<uint8_t>& bytes = writer.Bytes();
        const fs::path file = corpus / name;
        if (write) {
            fs::create_directories(corpus);
            // The stream is a temporary that closes at the end of this statement, so the read
            // below finds the whole file. Binary mode keeps bytes that look like line ends
            // unchanged.
            std::ofstream(file, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
        }
        // Read back even after writing, so a failed write shows up as a difference. A file that is
        // absent reads as empty and fails in the same way.
        std::ifstream in(file, std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        const std::vector<uint8_t> committed((std::istreambuf_iterator<char>(in)),
                                             std::istreambuf_iterator<char>());
        // Does not stop at the first difference, so one run names every seed that is out of date.
        EXPECT_EQ(committed, bytes) << file << " differs from what the writers make";
    }
}
