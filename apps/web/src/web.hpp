/*
 * Declares with C linkage the browser functions the web edition calls from C++, so their unmangled
 * names match the script side, and brings apps::GlTextures into tintwerk::webapp.
 */
#pragma once
// Browser pieces of the web edition: functions of platform_lib.js and the GL texture host.

#include <cstddef>
#include <cstdint>

#include "tintwerk/shell/platform.hpp"
#include "gl_textures.hpp"

extern "C" {
int tw_has_document();
int tw_has_canvas();
char* tw_query();
void tw_log(int level, const char* text);
char* tw_prefs_read(int* available);
char* tw_prefs_write(const char* text);
void tw_presets_start(double deadlineMs);
int tw_presets_state();
char* tw_presets_error();
int tw_presets_count();
char* tw_presets_names();
void tw_presets_write(const char* batch);
int tw_presets_write_state();
char* tw_presets_write_error();
void tw_install_listeners(const char* accept);
void tw_choose_files();
char* tw_take_upload();
void tw_set_leave_flag(int set);
void tw_set_title(const char* title);
// Raw bytes go as pointer plus size, so the data may contain zero bytes and needs no terminator.
void tw_download(const char* name, const char* mime, const std::uint8_t* data, std::size_t size);
void tw_loading_done(const char* error);
void tw_first_frame(double moduleMs);
void tw_control_reply(double client, const char* line);
void tw_fetch_fonts();
int tw_caps_lock();
void tw_request_font(const char* family);
char* tw_take_font();
}

namespace tintwerk::webapp {

using apps::GlTextures;

}  // namespace tintwerk::webapp
