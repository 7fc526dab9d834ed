// Switching between window and full screen, and the full-screen menu that shows when the
// mouse nears the top: both reach into the graphics device.
#pragma once

int ChangeWindowMode(int mode);
int UpdateMenuAutoDisplay();
