// The movie renderer's types and frame copies, and the Theora frame conversion's tables,
// formula and surface layouts, each on its own.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "library/pictures/graph_image.h"
#include "library/movie/movie_renderer.h"
#include "library/movie/theora_movie.h"
#include "platform/dshow/base_classes.h"
#include "platform/host/host.h"

namespace {

// Hand-built input drives the movie renderer and the Theora conversion, with no movie file or
// decode thread. VideoType and BytesSample make the media type and the sample; the renderer tests
// pass them straight to the renderer, a type before the samples it describes, then read its public
// geometry and frame buffer. HandMadeMovie links one stocked frame to a TheoraMovie,
// UpdateTheoraMovieImage converts it and Pixel reads the result. Each conversion test fills the
// shared tables first with SetupTheoraYuvTables. The type VideoType returns points into the
// caller's info, which must outlive it and is overwritten by the next call that uses it.
AM_MEDIA_TYPE VideoType(GUID major, GUID sub, GUID format, LONG width, LONG height,
                        VIDEOINFOHEADER* info) {
    AM_MEDIA_TYPE t;
    InitMediaType(&t);
    t.majortype = major;
    t.subtype = sub;
    t.formattype = format;
    std::memset(info, 0, sizeof(*info));
    info->bmiHeader.biWidth = width;
    info->bmiHeader.biHeight = height;
    t.pbFormat = reinterpret_cast<BYTE*>(info);
    t.cbFormat = sizeof(*info);
    return t;
}

// A sample over bytes the test owns.
class BytesSample : public D_CMediaSample {
  public:
    // The sample points at the vector's own storage, so the vector must not be resized or
    // destroyed while the sample is in use.
    explicit BytesSample(std::vector<BYTE>& bytes)
        : D_CMediaSample(nullptr, nullptr, nullptr, bytes.data(), LONG(bytes.size())) {
        SetActualDataLength(LONG(bytes.size()));
    }
};

TEST(MovieRendererTypes, OnlyVideoRgb24InAVideoInfo) {
    HRESULT hr = E_FAIL;
    MovieRenderer* r = CreateMovieRenderer(nullptr, &hr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(hr, S_OK);
    // This is the test's own reference, given back by the Release at the end; r must not be used
    // after that.
    r->AddRef();
    VIDEOINFOHEADER info;
    // Each refused row differs from the accepted first row in one field. A wrong format block
    // gives E_INVALIDARG, a wrong major type or subtype E_FAIL.
    const struct {
        GUID major, sub, format;
        HRESULT result;
    } cases[] = {
        {MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, S_OK},
        {MEDIATYPE_Audio, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, E_FAIL},
        {MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_WaveFormatEx, E_INVALIDARG},
        {MEDIATYPE_Video, MEDIASUBTYPE_RGB32, FORMAT_VideoInfo, E_FAIL},
    };
    for (const auto& c : cases) {
        AM_MEDIA_TYPE t = VideoType(c.major, c.sub, c.format, 8, 8, &info);
        EXPECT_EQ(r->CheckMediaType(&t), c.result);
    }
    EXPECT_EQ(r->CheckMediaType(nullptr), E_POINTER);
    r->Release();
}

TEST(MovieRendererTypes, FrameGeometryAndCopies) {
    MovieRenderer* r = CreateMovieRenderer(nullptr, nullptr);
    r->AddRef();
    VIDEOINFOHEADER info;
    // A sample before any type is kept nowhere.
    std::vector<BYTE> early(12, 1);
    BytesSample early_sample(early);
    EXPECT_EQ(r->DoRenderSample(&early_sample), S_OK);
    EXPECT_EQ(r->NewFrame, 0);
    EXPECT_EQ(r->DoRenderSample(nullptr), E_POINTER);

    AM_MEDIA_TYPE t =
        VideoType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, 640, 480, &info);
    EXPECT_EQ(r->SetMediaType(&t), S_OK);
    EXPECT_EQ(r->BottomUp, 1);
    // 640 pixels x 3 bytes = 1920, already a multiple of 4.
    EXPECT_EQ(r->Pitch, 1920);
    EXPECT_EQ(r->Height, 480);
    t = VideoType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, 321, 4, &info);
    r->SetMediaType(&t);
    // 321 x 3 = 963 bytes, rounded up to the next multiple of 4.
    EXPECT_EQ(r->Pitch, 964);

    // Bottom-up: the first row of the sample becomes the last row of the frame.
    t = VideoType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, 2, 3, &info);
    r->SetMediaType(&t);
    // Two pixels take 6 bytes, padded to 8, so three rows make 24 bytes, numbered 0 to 23 to show
    // where each one lands.
    std::vector<BYTE> rows(8 * 3);
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = BYTE(i);
    BytesSample sample(rows);
    EXPECT_EQ(r->DoRenderSample(&sample), S_OK);
    EXPECT_EQ(r->NewFrame, 1);
    // Sample row 0 starts with byte 0 and lands at offset 16; row 2 starts with byte 16 and lands
    // at offset 0.
    EXPECT_EQ(r->FrameBuffer[2 * 8], 0);
    EXPECT_EQ(r->FrameBuffer[0], 16);

    // Top-down (negative height): one block copy.
    t = VideoType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, 2, -3, &info);
    r->SetMediaType(&t);
    EXPECT_EQ(r->BottomUp, 0);
    EXPECT_EQ(r->Height, 3);
    // The previous sample had raised this flag, and setting a new type cleared it.
    EXPECT_EQ(r->NewFrame, 0);
    r->DoRenderSample(&sample);
    EXPECT_EQ(std::memcmp(r->FrameBuffer, rows.data(), rows.size()), 0);

    // A sample shorter than the frame is never read past its end.
    std::vector<BYTE> short_rows(8, 0xEE);
    BytesSample short_sample(short_rows);
    r->DoRenderSample(&short_sample);
    EXPECT_EQ(r->FrameBuffer[0], 0xEE);
    // The short sample covers the first row only, so byte 8 still holds the value from the sample
    // before.
    EXPECT_EQ(r->FrameBuffer[8], 8);
    r->Release();
}

TEST(TheoraConversion, TablesGiveTheStudioRange) {
    SetupTheoraYuvTables();
    // Adds the luma term and the red term for neutral Cr, then divides by the tables' scale of
    // 16384. The offset of 512 lets a negative result index the clamp table.
    auto grey = [](int y) {
        const int32_t l = g_TheoraLuma[y];
        return int(g_TheoraClamp[(l + g_TheoraCrToRed[128]) / 16384 + 512]);
    };
    EXPECT_EQ(grey(16), 0);
    EXPECT_EQ(grey(235), 254);  // 19070 x 219 / 16384 = 254.9, truncated
    // 19070 x 239 / 16384 = 278.2, which the clamp table holds at 255.
    EXPECT_EQ(grey(255), 255);
    // 19070 x -16 / 16384 truncates to -18, so entry 494 is read, which gives 0.
    EXPECT_EQ(grey(0), 0);
    EXPECT_EQ(g_TheoraClamp[-1 + 512], 0);
    EXPECT_EQ(-1 / 16384, 0);  // a small negative sum truncates to 0, not -1
    // 33062 / 16384 is about 2.018, the blue factor in the float formula tested below.
    EXPECT_EQ(g_TheoraCbToBlue[129] - g_TheoraCbToBlue[128], 33062);
}

// A movie context with one stocked frame, as the decode thread leaves it, and no thread.
struct HandMadeMovie {
    TheoraMovie m{};
    TheoraFrameStock slot{};
    std::vector<uint8_t> y, u, v;
    HandMadeMovie(int width, int height, int uv_width, int uv_height) {
        y.resize(size_t(width) * height);
        u.resize(size_t(uv_width) * uv_height);
        v.resize(u.size());
        // The slot borrows the three vectors' storage and m borrows the slot, so the object must
        // stay where it was built. The strides equal the widths: no padding between rows.
        slot = {1,      0,     y.data(), u.data(),  v.data(), width,
                height, width, uv_width, uv_height, uv_width};
        m.Stock = &slot;
        m.StockCount = 1;
        m.CurrentFrame = 0;
        m.Info.width = width;
        m.Info.height = height;
        AllocXRGB8GraphImage(width, height, &m.Image);
    }
    ~HandMadeMovie() { FreeGraphImage(&m.Image); }
    uint32_t Pixel(int x, int y_pos) {
        uint32_t p;
        std::memcpy(
            &p, static_cast<uint8_t*>(m.Image.pixels) + size_t(y_pos) * m.Image.pitch + x * 4, 4);
        return p;
    }
};

TEST(TheoraConversion, RgbOnceAFrameEveryAlphaFull) {
    SetupTheoraYuvTables();
    HandMadeMovie h(4, 2, 2, 1);
    // Luma climbs from 16 to 226 over the eight pixels. Each chroma pair covers a 2 x 2 block, so
    // pixel (0, 0) takes the neutral pair.
    for (size_t i = 0; i < h.y.size(); ++i) h.y[i] = uint8_t(16 + 30 * i);
    h.u = {128, 200};
    h.v = {128, 60};
    EXPECT_EQ(UpdateTheoraMovieImage(&h.m, 1, 0), 1);
    EXPECT_EQ(h.Pixel(0, 0), 0xFF000000u);  // Y 16, neutral chroma: black
    for (int x = 0; x < 4; ++x) EXPECT_EQ(h.Pixel(x, 1) >> 24, 255u);
    EXPECT_EQ(UpdateTheoraMovieImage(&h.m, 1, 0), 0);  // the same frame: nothing to do
    // Without a surface, asking for it alone is nothing to do either.
    h.m.ImageValid = 0;
    // ImageValid is cleared first, so this 0 cannot come from an image that is already up to date.
    EXPECT_EQ(UpdateTheoraMovieImage(&h.m, 0, 1), 0);
}

TEST(TheoraConversion, OtherChromaLayoutsUseTheFloatFormula) {
    SetupTheoraYuvTables();
    HandMadeMovie h(2, 2, 2, 2);  // 4:4:4
    h.y = {16, 235, 100, 180};
    h.u = {128, 90, 200, 30};
    h.v = {128, 220, 50, 128};
    // Assigning to the vectors may move their storage, so the slot's plane pointers are taken
    // again.
    h.slot.PlaneY = h.y.data(), h.slot.PlaneU = h.u.data(), h.slot.PlaneV = h.v.data();
    EXPECT_EQ(UpdateTheoraMovieImage(&h.m, 1, 0), 1);
    for (int i = 0; i < 4; ++i) {
        const float ys = 1.164f * (h.y[i] - 16);
        const float cb = h.u[i] - 128.0f, cr = h.v[i] - 128.0f;
        auto c = [](float v) {
            int n = int(v);
            return uint32_t(n < 0 ? 0 : n > 255 ? 255 : n);
        };
        // For i = 1 (Y 235, Cb 90, Cr 220), ys is 254.9; red comes to 401.7 and is held at 255,
        // green is 194 and blue 178, so the pixel is 0xFFFFC2B2.
        const uint32_t want = 0xFF000000u | c(ys + 1.596f * cr) << 16 |
                              c(ys - 0.391f * cb - 0.813f * cr) << 8 | c(ys + 2.018f * cb);
        EXPECT_EQ(h.Pixel(i % 2, i / 2), want) << i;
    }
}

}  // namespace
