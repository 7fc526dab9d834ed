// Key tables of the user stand-in.
#pragma once

namespace win32::user {

// The virtual key of a host scancode: left/right variants (VK_LSHIFT ...) or, with `generic`,
// the key messages' VK_SHIFT, VK_CONTROL, VK_MENU. 0 for an unknown key.
int VirtualKeyOf(int scancode, bool generic);
// The DirectInput code (set-1 scan code, 0x80 for extended keys); 0 for an unknown key.
int DikOf(int scancode);
// The character a key gives, 0 for none.
int CharOf(int vk, bool shift, bool control);

}  // namespace win32::user
