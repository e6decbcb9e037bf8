/*
 * Shows message boxes and file choosers and turns the user's response into a string. Each dialog
 * is built, run and destroyed inside one lambda that onGtkThread() runs on the thread owning
 * GLib's default main context. The lambdas capture the caller's arguments by reference, which
 * holds because the caller does not return before they have finished. Library functions are
 * reached through gui(), so loadGui() must have succeeded first.
 */
#include "apps/vezdesk/gtk_dialogs.hpp"

#include <future>
#include <memory>

#include "apps/vezdesk/gui_library.hpp"

namespace vez::desk::app {

namespace {

// The title bar of every message box; the box's own title is its headline.
constexpr const char* kBoxTitle = "Vezline";

// Runs f on the GTK thread and waits for its value.
template <class F>
auto onGtkThread(F f) -> decltype(f()) {
  if (gui().g_main_context_is_owner(gui().g_main_context_default())) return f();
  using R = decltype(f());
  struct Job {
    F f;
    std::promise<R> done;
  };
  // The job can live on this stack frame because answer.get() below blocks until the callback has
  // stored the value.
  Job job{std::move(f), {}};
  auto answer = job.done.get_future();
  gui().g_main_context_invoke(
      nullptr,
      [](gpointer p) -> gboolean {
        auto* j = static_cast<Job*>(p);
        j->done.set_value(j->f());
        // Makes the callback run once; a second run would use a Job that is gone and set its
        // promise twice.
        return G_SOURCE_REMOVE;
      },
      &job);
  return answer.get();
}

void addFilters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gui().gtk_file_filter_new();
    gui().gtk_file_filter_set_name(filter, f.name.c_str());
    std::size_t start = 0;
    // Splits the pattern at semicolons and skips empty pieces. "*.png;*.jpg" has 11 characters:
    // the first pass adds [0, 5) and sets start to 6, the second finds no semicolon, adds [6, 11)
    // and sets start to 12, which ends the loop.
    while (start <= f.pattern.size()) {
      auto end = f.pattern.find(';', start);
      if (end == std::string::npos) end = f.pattern.size();
      if (end > start)
        gui().gtk_file_filter_add_pattern(filter, f.pattern.substr(start, end - start).c_str());
      start = end + 1;
    }
    // The chooser takes ownership of the new filter, so it is not released here.
    gui().gtk_file_chooser_add_filter(chooser, filter);
  }
}

bool isFolder(const char* path) { return path && gui().g_file_test(path, G_FILE_TEST_IS_DIR); }

// Where a dialog opens when the caller names no folder: received files go to
// the user's download folder, everything else starts at home; never the
// folder the program happened to be started from.
std::string startFolder(bool save) {
  const char* downloads = gui().g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  // GLib returns null when no download folder is configured; isFolder() turns that into false, and
  // the home folder is tried next.
  if (save && isFolder(downloads)) return downloads;
  const char* home = gui().g_get_home_dir();
  return isFolder(home) ? home : "";
}

}  // namespace

std::string GtkDialogs::messageBox(GtkMessageType type, const std::string& title,
                                   const std::string& message) {
  return onGtkThread([&]() -> std::string {
    // The texts go through "%s" because GTK reads these arguments as printf formats; a title such
    // as "50% done" would otherwise be parsed as one. The box starts without buttons so that the
    // only one carries kOkButton, the same text returned below.
    GtkWidget* box =
        gui().gtk_message_dialog_new(parent_, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", title.c_str());
    if (!box) return {};
    gui().gtk_window_set_title(GTK_WINDOW(box), kBoxTitle);
    gui().gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s", message.c_str());
    gui().gtk_dialog_add_button(GTK_DIALOG(box), kOkButton, GTK_RESPONSE_OK);
    gui().gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    // Runs a nested main loop until the user answers, so other GTK callbacks can run meanwhile.
    // Closing the box without the button gives another response, and the result is then empty.
    int response = gui().gtk_dialog_run(GTK_DIALOG(box));
    gui().gtk_widget_destroy(box);
    return response == GTK_RESPONSE_OK ? kOkButton : "";
  });
}

std::string GtkDialogs::errorBox(const std::string& title, const std::string& message) {
  return messageBox(GTK_MESSAGE_ERROR, title, message);
}

std::string GtkDialogs::infoBox(const std::string& title, const std::string& message) {
  return messageBox(GTK_MESSAGE_INFO, title, message);
}

// An error means the dialog could not be created; a cancelled dialog is a success with an empty
// path.
base::Result<std::string> GtkDialogs::fileDialog(GtkFileChooserAction action,
                                                 const FileDialogRequest& request) {
  return onGtkThread([&]() -> base::Result<std::string> {
    const bool save = action == GTK_FILE_CHOOSER_ACTION_SAVE;
    GtkWidget* dialog =
        gui().gtk_file_chooser_dialog_new(request.title.c_str(), parent_, action, "取消", GTK_RESPONSE_CANCEL,
                                          save ? "保存" : "打开", GTK_RESPONSE_ACCEPT, nullptr);
    if (!dialog) return base::makeError("cannot create the file dialog");
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    std::string folder = request.folder.empty() ? startFolder(save) : request.folder;
    if (!folder.empty()) gui().gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    // GTK accepts a suggested name only in a save dialog.
    if (save && !request.fileName.empty())
      gui().gtk_file_chooser_set_current_name(chooser, request.fileName.c_str());
    gui().gtk_file_chooser_set_do_overwrite_confirmation(chooser, save && request.confirmOverwrite);
    gui().gtk_file_chooser_set_create_folders(chooser, request.canCreateFolders || save);
    addFilters(chooser, request.filters);
    std::string path;
    if (gui().gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
      // The name is allocated by GLib and must go back through its g_free; it is null when the
      // choice has no local path, which leaves path empty.
      std::unique_ptr<char, decltype(&g_free)> name(gui().gtk_file_chooser_get_filename(chooser),
                                                    gui().g_free);
      if (name) path = name.get();
    }
    gui().gtk_widget_destroy(dialog);
    return path;
  });
}

base::Result<std::string> GtkDialogs::openFile(const FileDialogRequest& request) {
  return fileDialog(GTK_FILE_CHOOSER_ACTION_OPEN, request);
}

base::Result<std::string> GtkDialogs::saveFile(const FileDialogRequest& request) {
  return fileDialog(GTK_FILE_CHOOSER_ACTION_SAVE, request);
}

}  // namespace vez::desk::app
