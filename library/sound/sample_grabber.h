// The sample grabber: an in-place filter that accepts only input types matching a caller-set
// type, passes every sample on unchanged and hands each one to a caller-set callback on the
// way; optionally the upstream filter delivers straight into one caller-owned buffer through a
// private allocator laid over it.
#pragma once

#include "platform/dshow/base_classes.h"

// Its result becomes the transform's: S_OK delivers, S_FALSE drops, an error fails.
using SampleGrabberCallback = int (*)(IMediaSample* sample, REFERENCE_TIME* start,
                                      REFERENCE_TIME* stop, BOOL typeChanged, void* user);

inline constexpr IID IID_ISampleGrabberControl = {
    0x6B652FFF, 0x11FE, 0x4FCE, {0x92, 0xAD, 0x02, 0x66, 0xB5, 0xD7, 0xC7, 0x8F}};

struct ISampleGrabberControl : IUnknown {
    // Null: accept everything again.
    virtual HRESULT SetAcceptedMediaType(const AM_MEDIA_TYPE* type) = 0;
    // A copy of the input connection's type; the caller frees its format block.
    virtual HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT SetCallback(SampleGrabberCallback callback, void* user) = 0;
    virtual HRESULT SetDeliveryBuffer(ALLOCATOR_PROPERTIES props, BYTE* buffer) = 0;
};

class D_CSampleGrabber;
class SampleGrabberAllocator;

class SampleGrabberInputPin : public D_CInPlaceInputPin {
  public:
    SampleGrabberInputPin(D_CSampleGrabber* filter, HRESULT* phr);
    ~SampleGrabberInputPin() override;

    HRESULT SetMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT GetMediaType(int position, AM_MEDIA_TYPE* type) override;
    HRESULT EnumMediaTypes(IEnumMediaTypes** types) override;
    HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL read_only) override;
    HRESULT GetAllocator(IMemAllocator** allocator) override;
    HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
    HRESULT SetDeliveryBuffer(ALLOCATOR_PROPERTIES props, BYTE* buffer);

    const ALLOCATOR_PROPERTIES& DeliveryProperties() const { return delivery_props_; }
    BYTE* DeliveryBuffer() const { return delivery_buffer_; }
    BOOL media_type_changed_ = FALSE;

  private:
    D_CSampleGrabber* grabber_;
    SampleGrabberAllocator* private_allocator_ = nullptr;  // referenced
    ALLOCATOR_PROPERTIES delivery_props_{};
    BYTE* delivery_buffer_ = nullptr;
};

// Lays its samples over the pin's delivery buffer, which stays the caller's.
class SampleGrabberAllocator : public D_CMemoryAllocator {
  public:
    SampleGrabberAllocator(SampleGrabberInputPin* pin, HRESULT* phr);
    ~SampleGrabberAllocator() override;
    HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;

  protected:
    HRESULT Alloc() override;
    void Free() override {}

  private:
    SampleGrabberInputPin* pin_;
};

class D_CSampleGrabber : public D_CInPlaceFilterBase, public ISampleGrabberControl {
  public:
    D_CSampleGrabber(IUnknown* outer, HRESULT* phr, bool modifies_data);
    ~D_CSampleGrabber() override;

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return NonDelegatingQueryInterface(riid, ppv);
    }
    ULONG AddRef() override { return NonDelegatingAddRef(); }
    ULONG Release() override { return NonDelegatingRelease(); }
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT CheckInputType(const AM_MEDIA_TYPE* type) override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT Transform(IMediaSample* sample) override;
    using D_CInPlaceFilterBase::Transform;
    HRESULT GetMediaType(int position, AM_MEDIA_TYPE* type) override;

    HRESULT SetAcceptedMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* type) override;
    HRESULT SetCallback(SampleGrabberCallback callback, void* user) override;
    HRESULT SetDeliveryBuffer(ALLOCATOR_PROPERTIES props, BYTE* buffer) override;

    AM_MEDIA_TYPE accepted_type_{};

  private:
    SampleGrabberCallback callback_ = nullptr;
    CRITICAL_SECTION lock_;
    void* user_ = nullptr;
};

// With the modifies-data flag off. Null (and *phr = E_OUTOFMEMORY) when no memory was had. The
// grabber starts with no reference.
D_CSampleGrabber* CreateSampleGrabber(IUnknown* outer, HRESULT* phr);
