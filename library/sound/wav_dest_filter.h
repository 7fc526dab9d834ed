// The WAV writer: a transform filter that passes an audio stream on unchanged as the bytes of a
// RIFF WAVE file, stamping each output sample with its byte position in the file-to-be, and
// writes the header through the downstream pin's IStream when streaming stops. Nothing in this
// system makes one: its factory is reached only from its template record.
#pragma once

#include "platform/dshow/base_classes.h"

class D_CWavDestOutputPin : public D_CTransformOutputPin {
  public:
    D_CWavDestOutputPin(D_CTransformFilterBase* filter, HRESULT* phr);
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT EnumMediaTypes(IEnumMediaTypes** types) override;
};

class D_CWavDestFilter : public D_CTransformFilterBase {
  public:
    D_CWavDestFilter(IUnknown* outer, HRESULT* phr);
    // Null when no memory was had (phr is then not written).
    static D_CWavDestFilter* CreateInstance(IUnknown* outer, HRESULT* phr);

    HRESULT Transform(IMediaSample* in, IMediaSample* out) override;
    HRESULT CheckInputType(const AM_MEDIA_TYPE* type) override;
    HRESULT CheckTransform(const AM_MEDIA_TYPE* in, const AM_MEDIA_TYPE* out) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;
    HRESULT GetMediaType(int position, AM_MEDIA_TYPE* type) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    HRESULT Receive(IMediaSample* sample) override;

    uint32_t DataCount() const { return data_count_; }
    uint32_t HeaderLength() const { return header_length_; }

  private:
    uint32_t data_count_ = 0;
    uint32_t header_length_ = 0;
};

// The factory's template record, as the registration machinery would read it.
struct D_CFilterSetup {
    const CLSID* clsid;
    const char16_t* name;
    DWORD merit;
    UINT pin_count;
};
struct D_CFactoryTemplate {
    const char16_t* name;
    const CLSID* clsid;
    D_CWavDestFilter* (*create)(IUnknown* outer, HRESULT* phr);
    void (*initialize)(BOOL loading, const CLSID* clsid);
    const D_CFilterSetup* setup;
};
extern const D_CFactoryTemplate g_WavDestTemplate;
