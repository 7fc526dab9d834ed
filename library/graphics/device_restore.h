// Bringing graphics back after the Direct3D device is lost: every device object is released
// and the device made again from nothing (it is never reset in place); then the graphs'
// textures, their pictures, the fonts and every cached state come back.
#pragma once

enum : int { kResetRestore = 0, kResetNewMode = 1 };

// Called by the window procedure when the window is active again.
int RestoreGraphicsAsIs();
// kResetNewMode takes the four screen values first; kResetRestore keeps them and starts the
// input devices again.
int ResetGraphicsSystem(int width, int height, int color_bits, int refresh_rate, int mode);
// Sends every cached state to a new device. -1 without a device.
int D3DRestoreDeviceState();
