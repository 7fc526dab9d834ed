// A graph can show a movie file, but graphics knows nothing of movies: it reaches them through
// these calls, which the movie module fills in when the library starts (all of them or none).
// While they are null no file opens as a movie, so no graph has one to update or close.
#pragma once

struct MovieGraphHooks {
    // The movie's handle and frame size, alpha 1 when its alpha rides in the frame's right
    // half; -1 when the file is no movie (logged).
    int (*open)(const char* path, int mode, int* width, int* height, int* alpha) = nullptr;
    // From then on the movie's frames go into the graph.
    int (*attach)(int movie, int graph) = nullptr;
    // The movie's frame at the present time, into its graph.
    int (*update)(int movie) = nullptr;
    int (*close)(int movie) = nullptr;
};

inline MovieGraphHooks g_MovieGraphHooks;
