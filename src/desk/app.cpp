/*
 * Passes the page's helper calls on to the event sink and the dialogs, and builds the paths used
 * by the other operations. A failed file dialog becomes an error box plus an empty text, so the
 * caller gets a string either way.
 */
#include "desk/app.hpp"

#include <fmt/format.h>

#include "base/logger.hpp"

namespace vez::desk {

// paths_ must read deps_, because the parameter deps has already been moved from. This works since
// deps_ is declared before paths_ in the class.
App::App(AppDeps deps) : deps_(std::move(deps)), paths_(deps_.files, deps_.programDir) {}

void App::SetAdvURL(const std::string& text) { deps_.events.emit("SetAdvURL", text); }

void App::SetAdvImg(const std::string& text) { deps_.events.emit("SetAdvImg", text); }

std::string App::ShowErrorMessage(const std::string& title, const std::string& message) {
  return deps_.dialogs.errorBox(title, message);
}

std::string App::ShowInfoMessage(const std::string& title, const std::string& message) {
  return deps_.dialogs.infoBox(title, message);
}

std::string App::OpenFileDialog(const FileDialogRequest& request) {
  auto path = deps_.dialogs.openFile(request);
  if (path) return *path;
  deps_.dialogs.errorBox("对话框错误", "显示文件对话框出错: " + path.message());
  return {};
}

std::string App::OpenSaveFileDialog(const FileDialogRequest& request) {
  auto path = deps_.dialogs.saveFile(request);
  if (path) return *path;
  deps_.dialogs.errorBox("对话框错误", "显示另存为对话框错误: " + path.message());
  return {};
}

std::string App::veznetPath() const { return paths_.UnderCurrentPath("veznet"); }

std::string App::cacheFile(const std::string& group, const std::string& suffix) const {
  return paths_.UnderConfigPath(config::groupFileName(group, suffix));
}

}  // namespace vez::desk
