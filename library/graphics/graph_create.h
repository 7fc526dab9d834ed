// Making graphs out of pictures: image files (whole or cut into equal pieces), image files in
// memory and decoded GraphImages; the creation options, the transparent colour, the restore of
// graphs from the files they came from.
#pragma once

#include <cstdint>

struct GraphImage;

int LoadGraphFile(const char* path, int not3d = 0);
int LoadGraphFileCore(const char* path, int texture, int mirror, int movie_mode);
int LoadDivGraphFile(const char* path, int total, int across, int down, int width, int height,
                     int* handles, int not3d = 0);
int LoadDivGraphFileCore(const char* path, int total, int across, int down, int width, int height,
                         int* handles, int texture, int mirror);
int CreateGraphFromGraphImage(GraphImage* image, GraphImage* alpha, int texture, int mirror,
                              int mirror_here);
// As CreateGraphFromGraphImage, without a line: for callers that say why themselves.
int MakeGraphFromGraphImage(GraphImage* image, GraphImage* alpha, int texture, int mirror,
                            int mirror_here);
int CreateGraphFromGraphImageCore(GraphImage* image, GraphImage* alpha, int texture);
int CreateDivGraphFromGraphImage(GraphImage* image, GraphImage* alpha, int total, int across,
                                 int down, int width, int height, int* handles, int texture,
                                 int mirror, int mirror_here);
int TransferGraphImageToGraph(GraphImage* image, GraphImage* alpha, int handle, int texture,
                              int mirror, int mirror_here);
int TransferGraphImageToGraphPlain(GraphImage* image, int handle);
int CreateGraphFromMemoryFile(const void* data, int size, const void* alpha_data, int alpha_size,
                              int texture, int mirror);
int ReCreateGraphFromMemoryFile(const void* data, int size, int handle, const void* alpha_data,
                                int alpha_size, int texture, int mirror);

// A movie overlay's display capability block: zero-filled, so that it asks no alignment.
constexpr uint32_t kGraphParamBlockBytes = 380;
void* InitGraphParamBlock(void* block);

int SetCreateGraphColorBits(int bits);
int GetCreateGraphColorBits();
int SetCreateGraphDrawTargetFlag(int flag);
int GetCreateGraphDrawTargetFlag();
int SetCreateGraphColorKeyFlag(int flag);
int GetCreateGraphColorKeyFlag();
int SetCreateGraphAlphaChannelFlag(int flag);
int GetCreateGraphAlphaChannelFlag();
int SetCreateGraphSystemMemFlag(int flag);
int GetCreateGraphSystemMemFlag();
int SetTransColorEdgeBleed(int flag);
int GetCreatingMovieGraphFlag();
int SetTransparentColor(int r, int g, int b);

int SetGraphRestoreCallback(void (*routine)());
int IsGraphRestoreFuncSet();
int RunGraphRestore();
void RestoreAllGraphsFromFiles();
