// Movie graphs: a graph made from a movie file shows the movie's frame of the moment. Graphics
// makes the graph and reaches the movie through the hooks filled in here.
#pragma once

#include <cstdint>

struct MovieData;

// Until this runs no file loads as a movie graph.
void RegisterMovieHooks();

// The graph's frame callback: the movie's current frame into the graph.
void UpdateGraphFromMovieFrame(const MovieData* movie, uint32_t graph);
