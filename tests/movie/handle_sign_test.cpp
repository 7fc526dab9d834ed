// Movie handles refuse their handles with the sign bit set: the negative twin of an open movie
// names no movie, and the movie stays open.
#include <gtest/gtest.h>

#include <cstdio>

#include "library/frame/frame.h"
#include "library/frame/window_mode_change.h"
#include "library/movie/movie_handles.h"
#include "platform/host/scripted_host.h"
#include "tests/movie/theora_fixture.h"
#include "tests/support/handle_kinds.h"

namespace {

using doriz_test::HandleKindRow;

class MovieHandleSign : public ::testing::Test {
  protected:
    void SetUp() override {
        host::ScriptedHost::Instance().Reset();
        ChangeWindowMode(1);
        ASSERT_EQ(StartUpLibrary(), 0);
    }
    void TearDown() override { ShutDownLibrary(); }
};

TEST_F(MovieHandleSign, MovieHandlesRefuseTheSignBit) {
    movie_test::OggMovieSpec spec;
    spec.width = 16, spec.height = 16, spec.frames = 1, spec.vorbis = false;
    const movie_test::Bytes movie = movie_test::MakeOggMovie(spec);
    FILE* f = std::fopen("sign.ogv", "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(movie.data(), 1, movie.size(), f);
    std::fclose(f);
    const std::vector<HandleKindRow> rows = {
        {"movie", [] { return OpenMovie("sign.ogv", nullptr, nullptr, 0); },
         [](int h) { return GetMovieData(h) != nullptr; }, CloseMovie},
    };
    doriz_test::ExpectSignBitRefused(rows);
}

}  // namespace
