/*
 * Holds the system core's single state block and the routine that resets it for a new start. One
 * field list is expanded twice, first to copy the kept fields out and then to copy them back
 * around a full zeroing. A field missing from the list therefore comes back as zero, so a new
 * setting that must outlive the reset has to be added there.
 */
#include "library/system/system_data.h"

#include <cstring>
#include <memory>

SystemDataBlock g_System;

namespace {

// Every field that survives the clear in CreateMainWindow. The COM flag is kept as well:
// COM is initialised just before the clear, and losing the flag would skip CoUninitialize.
#define KEPT_FIELDS(X)                                                                         \
    X(os_description) X(cpu_name) X(cpu_speed_mhz) X(available_physical_memory)              \
    X(total_physical_memory) X(main_window) X(processor_count) X(dwmapi_module)               \
    X(DwmEnableComposition) X(window_region) X(window_style_index) X(foreign_window)          \
    X(WINNLSEnableIME) X(user32_module) X(ws2_32) X(imm32) X(winmm) X(ole32) X(comctl32)      \
    X(window_mode) X(mode_switch_setting) X(mode_switch_callback) X(mode_switch_user)         \
    X(close_keeps_window) X(no_quit_message) X(fpu_preserve) X(double_start_allowed)          \
    X(plain_files) X(log_no_stamp) X(background_colour_setting) X(background_red)             \
    X(background_green) X(background_blue) X(starting) X(start_directory) X(window_text)      \
    X(window_class_name) X(log_off) X(log_directory) X(dated_log_name) X(log_file_name)       \
    X(always_run) X(icon_id) X(accelerator) X(menu) X(menu_enabled) X(menu_callback)          \
    X(named_menu_callback) X(menu_hidden) X(menu_always_shown) X(sizable) X(window_scale_x)   \
    X(window_scale_y) X(free_sizing) X(client_width) X(client_height) X(client_size_setting)  \
    X(window_x) X(window_y) X(position_setting) X(hidden_window) X(clip_cursor)               \
    X(layered_window) X(os_version) X(mmx) X(sse) X(sse2) X(tsc) X(cpu_clock)                 \
    X(message_hook) X(log_start_tick) X(no_window) X(no_graphics) X(no_sound) X(no_input)     \
    X(alloc_sentinel) X(alloc_head) X(alloc_next_id) X(alloc_total_bytes) X(alloc_count)      \
    X(alloc_log_every_call) X(alloc_log_totals) X(alloc_check_all) X(alloc_trap_size)         \
    X(char_set) X(code_page) X(com_initialised) X(api_lock) X(alloc_lock_initialised) X(alloc_lock)

}  // namespace

void ClearSystemDataKeepingSettings() {
    // The block is large (the lock queue alone is 64 KiB): keep the copy off the stack.
    auto saved = std::make_unique<SystemDataBlock>();
// The size comes from the field itself, so arrays, nested tables and single values all go through
// the same macro.
#define SAVE(f) std::memcpy(&saved->f, &g_System.f, sizeof(g_System.f));
#define RESTORE(f) std::memcpy(&g_System.f, &saved->f, sizeof(g_System.f));
    // The save must come before the zeroing. Until the restore ends, even the locks and the
    // allocator's state read as zero, so no other thread may use the block meanwhile.
    KEPT_FIELDS(SAVE)
    std::memset(static_cast<void*>(&g_System), 0, sizeof(g_System));
    // Each field returns to its old address, so pointers into kept fields stay valid.
    KEPT_FIELDS(RESTORE)
#undef SAVE
#undef RESTORE
}
