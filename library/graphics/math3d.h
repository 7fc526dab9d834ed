// Matrices, vectors, the camera of each draw target, light handles, the device-side lights and
// material, and the draw-state reset. Matrices are 16 floats row by row,
// points are row vectors multiplied on the left (A x B applies A first), left-handed.
#pragma once

#include <cstdint>

#include "library/graphics/vertex_types.h"
#include "platform/d3d9/d3d9.h"

int MakeIdentityMatrix(float* out);
int MultiplyMatrix(float* out, const float* a, const float* b);
int MakePerspectiveMatrix(float* out, float fov, float near_plane, float far_plane, float aspect);
int MakeOrthoMatrix(float* out, float size, float near_plane, float far_plane, float aspect);
int MakeTransposedMatrix(float* out, const float* in);
int MakeInverseMatrix(float* out, const float* in);
int MakeViewportMatrix(float* out, float x, float y, float width, float height);
int MakeLookAtMatrix(float* out, const Vector3* eye, const Vector3* target, const Vector3* up);
int NormalizeVector(Vector3* out, const Vector3* in);
Vector3* MakeNormalizedVector(Vector3* out, float x, float y, float z);
float DotVector(const Vector3* a, const Vector3* b);
Vector3* TransformPoint(Vector3* out, const Vector3* v, const float* m);
int TransformVector(Vector3* out, const Vector3* v, const float* m);
Vector3* TransformDirection(Vector3* out, const Vector3* v, const float* m);

int SetWorldTransform(const float* m);
int SetViewMatrix(const float* m);
int SetProjectionMatrix(const float* m);
int SetViewportMatrix(const float* m);
int SetViewportOrigin(float x, float y);
int SetCameraClipPlanes(float near_plane, float far_plane);
int SetCameraPerspective(float fov);
int SetCameraProjectionMatrix(const float* m);
int UpdateProjectionMatrix();
// The camera of a draw target of w x h pixels.
int SetupCameraForTarget(int width, int height);
// The device projection for the current draw area: projection x viewport x inverse clip.
int ApplyDeviceProjection();

int AddLight();
int CreateDirectionalLight(float x, float y, float z);
int DeleteLight(int handle);
int DeleteAllLights();
int RefreshLights();
int DeleteDefaultLight();
int GetLightCount();
// The light record's D3DLIGHT9 and device index (tests and the restore).
const D3DLIGHT9* GetLightData(int handle, int* device_index);
int D3DSetLightState(int index, int enable, const D3DLIGHT9* light);
int D3DSetLight(int index, const D3DLIGHT9* light);
int D3DEnableLight(int index, int enable);
int D3DApplyLights();
int D3DSetMaterial(const D3DMATERIAL9* material);
int D3DSetAmbientColor(uint32_t color);
// The device's own material into the cache (device set-up).
int D3DReadDeviceMaterial();
int GetHighestEnabledLight();
// The cached device light `index` (0 to 255) and its enabled flag.
const D3DLIGHT9* GetDeviceLight(int index, int* enabled);
// The view-space position and direction registers of device lights 0 to 3 for a new view.
int RecomputeLightViewConstants(const float* view);
// For the restore after a lost device: the next RefreshLights sends every light again; the
// material and ambient colour last sent; every device light ever set sent again as cached.
int ForceLightRefresh();
const D3DMATERIAL9* GetCachedDeviceMaterial();
uint32_t GetCachedAmbientColor();
int D3DResendDeviceLights();

int ResetDrawState();
