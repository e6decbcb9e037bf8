// The window's libraries (WebKitGTK with GTK and GLib) are loaded when a
// window opens, not when the program starts: "send", "serve" and --help
// start without loading some two hundred libraries, and they also run where
// those are not installed. Window code calls them through gui().
#pragma once

#include <webkit2/webkit2.h>

#include "base/result.hpp"

namespace vez::desk::app {

// Every library function the window code calls.
#define VEZ_GUI_CALLS(X)                                           \
  X(g_bus_get_sync)                                                \
  X(g_dbus_connection_call)                                        \
  X(g_error_free)                                                  \
  X(g_error_new)                                                   \
  X(g_file_test)                                                   \
  X(g_free)                                                        \
  X(g_get_home_dir)                                                \
  X(g_get_user_special_dir)                                        \
  X(g_idle_add)                                                    \
  X(g_io_error_quark)                                              \
  X(g_main_context_default)                                        \
  X(g_main_context_invoke)                                         \
  X(g_main_context_is_owner)                                       \
  X(g_memory_input_stream_new_from_data)                           \
  X(g_object_unref)                                                \
  X(g_signal_connect_data)                                         \
  X(g_uri_unescape_string)                                         \
  X(g_variant_new)                                                 \
  X(gdk_window_get_state)                                          \
  X(gtk_container_add)                                             \
  X(gtk_dialog_add_button)                                         \
  X(gtk_dialog_run)                                                \
  X(gtk_dialog_set_default_response)                               \
  X(gtk_file_chooser_add_filter)                                   \
  X(gtk_file_chooser_dialog_new)                                   \
  X(gtk_file_chooser_get_filename)                                 \
  X(gtk_file_chooser_set_create_folders)                           \
  X(gtk_file_chooser_set_current_folder)                           \
  X(gtk_file_chooser_set_current_name)                             \
  X(gtk_file_chooser_set_do_overwrite_confirmation)                \
  X(gtk_file_filter_add_pattern)                                   \
  X(gtk_file_filter_new)                                           \
  X(gtk_file_filter_set_name)                                      \
  X(gtk_init_check)                                                \
  X(gtk_main)                                                      \
  X(gtk_main_quit)                                                 \
  X(gtk_message_dialog_format_secondary_text)                      \
  X(gtk_message_dialog_new)                                        \
  X(gtk_show_uri_on_window)                                        \
  X(gtk_widget_destroy)                                            \
  X(gtk_widget_get_window)                                         \
  X(gtk_widget_set_size_request)                                   \
  X(gtk_widget_show_all)                                           \
  X(gtk_window_is_active)                                          \
  X(gtk_window_new)                                                \
  X(gtk_window_set_default_size)                                   \
  X(gtk_window_set_geometry_hints)                                 \
  X(gtk_window_set_resizable)                                      \
  X(gtk_window_set_title)                                          \
  X(gtk_window_set_urgency_hint)                                   \
  X(jsc_value_to_string)                                           \
  X(webkit_javascript_result_get_js_value)                         \
  X(webkit_navigation_action_get_request)                          \
  X(webkit_navigation_policy_decision_get_navigation_action)       \
  X(webkit_policy_decision_ignore)                                 \
  X(webkit_policy_decision_use)                                    \
  X(webkit_settings_set_enable_developer_extras)                   \
  X(webkit_settings_set_hardware_acceleration_policy)              \
  X(webkit_settings_set_javascript_can_open_windows_automatically) \
  X(webkit_uri_request_get_uri)                                    \
  X(webkit_uri_scheme_request_finish)                              \
  X(webkit_uri_scheme_request_finish_error)                        \
  X(webkit_uri_scheme_request_get_path)                            \
  X(webkit_uri_scheme_request_get_uri)                             \
  X(webkit_user_content_manager_new)                               \
  X(webkit_user_content_manager_register_script_message_handler)   \
  X(webkit_web_context_get_default)                                \
  X(webkit_web_context_register_uri_scheme)                        \
  X(webkit_web_view_evaluate_javascript)                           \
  X(webkit_web_view_get_settings)                                  \
  X(webkit_web_view_get_uri)                                       \
  X(webkit_web_view_load_uri)                                      \
  X(webkit_web_view_new_with_user_content_manager)

// One function pointer per name in VEZ_GUI_CALLS, typed from the library's own header:
// gtk_main_quit becomes "decltype(&::gtk_main_quit) gtk_main_quit = nullptr;". The "::" is needed
// because the member has the same name as the function. decltype does not evaluate its operand, so
// naming the function here does not make the program link against the library. The same list
// drives the dlsym lookups, so adding a name there adds both the member and its lookup. Each entry
// must be a real exported function; a macro such as g_signal_connect has no symbol to find.
struct GuiCalls {
#define VEZ_GUI_POINTER(name) decltype(&::name) name = nullptr;
  VEZ_GUI_CALLS(VEZ_GUI_POINTER)
#undef VEZ_GUI_POINTER
};

// Loads the libraries (once; later calls repeat the first answer). The
// error names what is missing and what to install.
base::Status loadGui();
// The loaded functions; only after loadGui() succeeded.
const GuiCalls& gui();

// g_signal_connect, through the loaded library.
template <class Instance>
void connectSignal(Instance* instance, const char* signal, GCallback handler, gpointer data) {
  // g_signal_connect is a macro that calls g_signal_connect_data directly, which would need the
  // library at link time; this makes the same call through the table. The null argument means that
  // GLib frees nothing when the connection ends, so data stays the caller's and must remain valid
  // as long as the signal can fire. Flags of 0 run the handler before the signal's default one and
  // pass data as its last argument. GCallback hides the handler's real signature, so the compiler
  // cannot check it against the signal. The handler id is dropped, so a caller cannot use it to
  // disconnect later.
  gui().g_signal_connect_data(instance, signal, handler, data, nullptr, GConnectFlags(0));
}

}  // namespace vez::desk::app
