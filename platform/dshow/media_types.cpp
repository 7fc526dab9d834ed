// Media types: copies, comparisons and the format blocks in task memory.
#include <cstring>

#include "platform/dshow/base_classes.h"

// Manages ownership of media types, whose format block lives in COM task memory and whose pUnk is
// a counted reference. A copy gets its own block and its own reference, and freeing gives both
// back, so a copy needs one matching free. The create and delete pair does the same for a
// structure that is itself task memory, while the comparisons only read.
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) {
    *target = *source;
    if (source->cbFormat != 0 && source->pbFormat != nullptr) {
        target->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source->cbFormat));
        if (target->pbFormat == nullptr) {
            // The struct assignment left the source's pUnk here without AddRef, so it is cleared
            // to keep a later FreeMediaType from releasing a reference never taken.
            target->cbFormat = 0;
            target->pUnk = nullptr;
            return E_OUTOFMEMORY;
        }
        std::memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
    } else {
        target->pbFormat = nullptr;
        target->cbFormat = 0;
    }
    if (target->pUnk != nullptr) target->pUnk->AddRef();
    return S_OK;
}

void FreeMediaType(AM_MEDIA_TYPE& type) {
    if (type.pbFormat != nullptr) CoTaskMemFree(type.pbFormat);
    type.pbFormat = nullptr;
    type.cbFormat = 0;
    if (type.pUnk != nullptr) type.pUnk->Release();
    type.pUnk = nullptr;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source) {
    auto* type = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (type == nullptr) return nullptr;
    if (FAILED(CopyMediaType(type, source))) {
        // A failed copy holds no block or reference, so only the structure is freed.
        CoTaskMemFree(type);
        return nullptr;
    }
    return type;
}

void DeleteMediaType(AM_MEDIA_TYPE* type) {
    if (type == nullptr) return;
    FreeMediaType(*type);
    CoTaskMemFree(type);
}

void InitMediaType(AM_MEDIA_TYPE* type) {
    std::memset(type, 0, sizeof(*type));
    type->bFixedSizeSamples = TRUE;
    type->lSampleSize = 1;
}

// Sample size and flags are not compared.
bool MediaTypesEqual(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
    if (!(a.majortype == b.majortype) || !(a.subtype == b.subtype) ||
        !(a.formattype == b.formattype) || a.cbFormat != b.cbFormat)
        return false;
    return a.cbFormat == 0 || (a.pbFormat != nullptr && b.pbFormat != nullptr &&
                               std::memcmp(a.pbFormat, b.pbFormat, a.cbFormat) == 0);
}

// A GUID_NULL field in the pattern matches anything, and a pattern with cbFormat 0 leaves the
// type's block unchecked.
bool MediaTypeMatchesPartial(const AM_MEDIA_TYPE& type, const AM_MEDIA_TYPE* pattern) {
    if (pattern == nullptr) return true;
    if (!(pattern->majortype == GUID_NULL) && !(pattern->majortype == type.majortype)) return false;
    if (!(pattern->subtype == GUID_NULL) && !(pattern->subtype == type.subtype)) return false;
    if (!(pattern->formattype == GUID_NULL)) {
        if (!(pattern->formattype == type.formattype)) return false;
        if (pattern->cbFormat != 0 &&
            (pattern->cbFormat != type.cbFormat || pattern->pbFormat == nullptr ||
             type.pbFormat == nullptr ||
             std::memcmp(pattern->pbFormat, type.pbFormat, type.cbFormat) != 0))
            return false;
    }
    return true;
}

// Stores the pointer as given, without QueryInterface, so the caller must pass a non-null pointer
// that already is the wanted interface.
HRESULT GetInterface(IUnknown* unknown, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = unknown;
    unknown->AddRef();
    return S_OK;
}
