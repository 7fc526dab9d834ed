// The Theora movie opening on outside bytes: the input is the movie file, read through a file
// table over memory. A movie that opens is shown at a few frames (advanced, wrapped, sought
// back) and converted to RGB each time, then closed; nothing may hang or leak.
#include <cstdint>
#include <cstring>

#include "fuzz/live_blocks.h"
#include "library/movie/theora_movie.h"
#include "library/system/file_functions.h"

namespace {

struct MemoryFile {
    const uint8_t* data;
    uint32_t size;
    uint32_t position;
    int eof;
};

MemoryFile* FileOf(FileHandleWord handle) {
    return reinterpret_cast<MemoryFile*>(handle);
}

int Seek(FileHandleWord handle, int offset, int origin) {
    MemoryFile* f = FileOf(handle);
    int64_t target = origin == 0   ? offset
                     : origin == 1 ? int64_t(f->position) + offset
                                   : int64_t(f->size) + offset;
    if (target < 0) target = 0;
    if (target > f->size) target = f->size;
    f->position = static_cast<uint32_t>(target);
    f->eof = 0;
    return 0;
}

uint32_t Read(void* buffer, uint32_t size, uint32_t count, FileHandleWord handle) {
    MemoryFile* f = FileOf(handle);
    if (size == 0) return 0;
    const uint32_t left = f->size - f->position;
    uint32_t items = uint64_t(size) * count > left ? left / size : count;
    if (items == 0) {
        f->eof = 1;
        return 0;
    }
    std::memcpy(buffer, f->data + f->position, size_t(items) * size);
    f->position += items * size;
    return items;
}

int Eof(FileHandleWord handle) {
    return FileOf(handle)->eof ? -1 : 0;
}

int Tell(FileHandleWord handle) {
    return static_cast<int>(FileOf(handle)->position);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int tables = SetupTheoraYuvTables();
    (void)tables;
    if (size > (64u << 20)) return 0;
    LiveBlockCheck blocks;
    MemoryFile file{data, static_cast<uint32_t>(size), 0, 0};
    FileFunctionTable table{};
    table.read = Read;
    table.seek = Seek;
    table.eof = Eof;
    table.tell = Tell;
    TheoraMovie* movie = OpenTheoraMovie(&table, reinterpret_cast<FileHandleWord>(&file), 4);
    if (movie == nullptr) return 0;
    TheoraMovieInfo info{};
    GetTheoraMovieInfo(movie, &info);
    const int steps[] = {1, 3, info.FrameCount, 2};
    for (int step : steps) {
        AdvanceTheoraMovieFrame(movie, step);
        UpdateTheoraMovieImage(movie, 1, 1);
    }
    SeekTheoraMovieFrame(movie, info.FrameCount / 2);
    UpdateTheoraMovieImage(movie, 1, 1);
    SeekTheoraMovieFrame(movie, 0);
    UpdateTheoraMovieImage(movie, 1, 1);
    CloseTheoraMovie(movie);
    return 0;
}
